/*
 * Checks the JSON helpers. parseJson must give a falsy result for malformed, too-deep or non-UTF-8
 * text, and must keep embedded NULs, large strings and many keys intact. dumpCompact must write
 * output with no whitespace and keys in ascending order, and must give a falsy result for values
 * JSON cannot hold. Each test builds text or Json values and checks either truthiness or the exact
 * output.
 */
#include "support/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvik::support {
namespace {

using namespace std::string_literals;

TEST(Json, ParsesAndDumpsCompactly) {
  auto value = parseJson(R"( { "b" : [1, 2.5, true, null], "a" : "h\u00e9 \"x\"" } )");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["b"][1].get<double>(), 2.5);
  EXPECT_EQ(dumpCompact(*value), R"({"a":"hé \"x\"","b":[1,2.5,true,null]})");
}

TEST(Json, RejectsMalformedText) {
  // Every entry must fail. The s suffix makes a std::string whose length includes embedded NULs; a
  // plain literal would stop at the first NUL.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      "{\"a\" 1}",
      "[1] [2]",
      "\"unterminated",
      "nul",
      "1e999",                     // overflows to infinity
      "\"\xC3\x28\"",              // invalid UTF-8 inside a string
      "[\"\xED\xA0\x80\"]",        // an encoded surrogate
      "\xEF\xBB{}",                // a broken byte-order mark
      "{\"a\":1}\0"s,              // NUL after the value
      "[1]\0[2]"s,                 // NUL hiding trailing text
      "[1,\0 2]"s,
      "\"a\0b\""s,                 // raw NUL inside a string
  };
  // PrintToString shows the escaped bytes of whichever case failed.
  for (const auto& text : cases) EXPECT_FALSE(parseJson(text)) << testing::PrintToString(text);
}

TEST(Json, NestingLimitIsCheckedBeforeParsing) {
  // A million unclosed brackets or braces must be rejected.
  EXPECT_FALSE(parseJson(std::string(1'000'000, '[')));
  EXPECT_FALSE(parseJson(std::string(1'000'000, '{')));

  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly maxJsonDepth nested arrays is accepted and one more is rejected, so the limit is
  // inclusive.
  EXPECT_TRUE(parseJson(nested(maxJsonDepth)));
  EXPECT_FALSE(parseJson(nested(maxJsonDepth + 1)));

  // Brackets inside strings, escaped quotes included, do not count.
  std::string inString = "\"\\\"" + std::string(100'000, '[') + "\"";
  auto parsed = parseJson(inString);
  ASSERT_TRUE(parsed);
  // The string is an escaped quote followed by 100000 brackets, so it decodes to one quote plus
  // 100000 brackets: 100001 bytes.
  EXPECT_EQ(parsed->get<std::string>().size(), 100'001u);
}

TEST(Json, HandlesLargeInputs) {
  // A 50 MiB string body.
  std::string bigString = "\"" + std::string(50 * 1024 * 1024, 'x') + "\"";
  auto big = parseJson(bigString);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->get_ref<const std::string&>().size(), 50u * 1024 * 1024);

  std::string manyKeys = "{";
  // Builds {"k0":0,"k1":1,...}. The conditional leaves out the comma before the first key.
  for (int i = 0; i < 100'000; ++i) manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  manyKeys += "}";
  auto keys = parseJson(manyKeys);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), 100'000u);
  EXPECT_EQ((*keys)["k99999"], 99999);
}

TEST(Json, EscapedNulRoundTrips) {
  auto value = parseJson(R"(["a\u0000b"])");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)[0].get<std::string>(), "a\0b"s);
  EXPECT_EQ(dumpCompact(*value), R"(["a\u0000b"])");
}

TEST(Json, DumpRefusesWhatJsonCannotCarry) {
  // NaN and both infinities, even when nested in arrays and objects, must make dumpCompact fail.
  // So must invalid UTF-8 in a string value or in a key.
  const Json cases[] = {
      Json{{"x", std::numeric_limits<double>::quiet_NaN()}},
      Json::array({1, std::numeric_limits<double>::infinity()}),
      Json{{"deep", Json::array({Json{{"y", -std::numeric_limits<double>::infinity()}}})}},
      Json("bad \xFF byte"),
      Json{{"key \xC3", 1}},
  };
  for (const auto& value : cases) EXPECT_FALSE(dumpCompact(value));
  // Valid multi-byte UTF-8 is written through without escaping.
  EXPECT_EQ(dumpCompact(Json{{"n", 1.5}, {"s", "ok \xE2\x80\xA6"}}), "{\"n\":1.5,\"s\":\"ok \xE2\x80\xA6\"}");
}

}  // namespace
}  // namespace orvik::support
