// When the writer lets the AAC encoder's rate control run: frames that keep
// under half the budget with it stop paying for its passes, and a frame that
// could use the bits brings it back at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shared/AacRateCoasting.h"

namespace orvik::platform {
namespace {

constexpr int kBudget = 6144;
constexpr int kSmall = 2000;  // under half the budget
constexpr int kLarge = 5000;

TEST(AacRateCoasting, CoastsOnlyThroughRunsOfSmallFrames) {
  struct Case {
    const char* name;
    std::vector<int> frames;
    // Per frame, before it is coded: R rate control, C coded once.
    std::string expected;
  };
  const Case cases[] = {
      {"speech keeps rate control", {kLarge, kLarge, kSmall, kLarge, kSmall, kLarge}, "RRRRRR"},
      {"two small frames start four coasting ones", {kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall}, "RRCCCCR"},
      {"a steady quiet sound checks back every fifth frame",
       {kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall},
       "RRCCCCRCCCCR"},
      {"a large coasting frame ends coasting at once", {kSmall, kSmall, kSmall, kLarge, kSmall, kSmall}, "RRCCRR"},
      {"exactly half the budget is not small", {kBudget / 2, kBudget / 2, kBudget / 2}, "RRR"},
  };
  for (const auto& c : cases) {
    AacRateCoasting coasting(kBudget);
    std::string got;
    for (int bits : c.frames) {
      got += coasting.rateControlNext() ? 'R' : 'C';
      coasting.coded(bits);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvik::platform
