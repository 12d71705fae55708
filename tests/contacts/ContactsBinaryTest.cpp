// The contacts requests through the built program over a simulated address
// book larger than any limit.
#include <gtest/gtest.h>

#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

TEST(ContactsBinary, AWholeNumberLimitClampsHoweverFarOutOfRangeItIs) {
  Json people = Json::array();
  for (int i = 0; i < 120; ++i) people.push_back({{"given", "Pat"}, {"family", "Number" + std::to_string(i)}});
  HelperProcess helper(HelperProcess::Options{Json{{"contacts", {{"status", "authorized"}, {"people", people}}}}});
  struct Case {
    const char* limit;  // JSON text
    size_t listed;
  };
  for (const Case& c : {Case{"1e30", 100}, Case{"-1e19", 1}, Case{"1e300", 100}, Case{"-1e300", 1},
                        Case{"18446744073709551616", 100}, Case{"7.0", 7}, Case{"7.5", 10}}) {
    auto reply = helper.request(Json{{"cmd", "contacts-find"}, {"query", "pat"}, {"limit", Json::parse(c.limit)}}, 30s);
    ASSERT_EQ(reply["ok"], true) << c.limit << ": " << reply;
    EXPECT_EQ(reply["contacts"].size(), c.listed) << c.limit;
    EXPECT_EQ(reply["total"], 120) << c.limit;
  }
}

}  // namespace
}  // namespace orvik::test
