/*
 * Tests Fields, which reads typed values out of a request object and throws a Refusal with code
 * bad_request when a value is missing, of the wrong kind or out of range. The refuses helper runs
 * a read and turns that refusal into true, so each case states only whether its value is accepted.
 * The Aim results cover both an element in a snapshot and a point on the 1280×800 canvas. The last
 * tests check wireBounds and dumpCompact, which shape reply values and lines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "helper/protocol/Fields.h"
#include "helper/protocol/Output.h"

namespace orvik {
namespace {

using Json = support::Json;

// Runs a reader and tells whether it refused with "bad_request".
template <class F>
bool refuses(F&& read) {
  // A refusal with another code fails the expectation but still counts as refused, and exceptions
  // other than Refusal propagate.
  try {
    read();
    return false;
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.code, "bad_request");
    return true;
  }
}

TEST(Fields, IntegerAcceptsWholeNumbersInRangeOnly) {
  struct Case {
    Json value;
    bool accepted;
  };
  // 3000.0 is accepted because it is whole; 0 and 3001 are outside 1 to 3000, 2.5 is not whole,
  // and 1e300 does not fit in an integer.
  const Case cases[] = {
      {3000, true},         {Json::parse("3000.0"), true}, {1, true},      {0, false},   {3001, false},
      {2.5, false},         {"100", false},                {true, false},  {nullptr, false},
      {Json::parse("1e300"), false},
  };
  for (const auto& c : cases) {
    Json request = {{"ms", c.value}};
    EXPECT_EQ(!refuses([&] { Fields(request).integer("ms", 1, 3000); }), c.accepted) << c.value.dump();
  }
  // A missing key is refused even though the range would allow a default.
  EXPECT_TRUE(refuses([] { Fields(Json::object()).integer("ms", 1, 3000); }));
  Json huge = {{"n", 9223372036854775807.0}};  // 2^63 after rounding: outside the signed range
  EXPECT_TRUE(refuses([&] { Fields(huge).integer("n", INT64_MIN, INT64_MAX); }));
}

TEST(Fields, NumbersAndFlagsKeepTheirKinds) {
  Json request = {{"x", true}, {"on", 1}, {"yes", true}, {"n", 2.5}};
  // A boolean is not a number and 1 is not a flag; a missing flag reads as false instead of being
  // refused.
  EXPECT_TRUE(refuses([&] { Fields(request).number("x"); }));
  EXPECT_TRUE(refuses([&] { Fields(request).flag("on"); }));
  EXPECT_TRUE(Fields(request).flag("yes"));
  EXPECT_FALSE(Fields(request).flag("missing"));
  EXPECT_DOUBLE_EQ(Fields(request).number("n"), 2.5);
}

TEST(Fields, StringMustBeNonEmptyText) {
  Json request = {{"empty", ""}, {"number", 1}, {"text", "é"}};
  // An empty string, a number or a missing key is refused; non-ASCII text comes back unchanged.
  EXPECT_TRUE(refuses([&] { Fields(request).string("empty"); }));
  EXPECT_TRUE(refuses([&] { Fields(request).string("number"); }));
  EXPECT_TRUE(refuses([&] { Fields(request).string("missing"); }));
  EXPECT_EQ(Fields(request).string("text"), "é");
}

TEST(Fields, AimIsAnElementOrAPointInsideTheCanvas) {
  struct Case {
    const char* request;
    bool accepted;
  };
  // An element aim needs a non-empty snapshot and an element id from 0 to 2147483647, and it must
  // carry no x or y key, even a null one. A point needs numbers with 0 ≤ x < 1280 and 0 ≤ y < 800.
  const Case cases[] = {
      {R"({"snapshot":"a1b2c3d4","element":7})", true},
      {R"({"snapshot":"a1b2c3d4","element":7,"x":"anything"})", false},
      {R"({"snapshot":"a1b2c3d4","element":7,"y":null})", false},
      {R"({"snapshot":"a1b2c3d4","element":-1})", false},
      {R"({"snapshot":"a1b2c3d4","element":2147483648})", false},
      {R"({"snapshot":"","element":1})", false},
      {R"({"element":1})", false},
      {R"({"x":1279.5,"y":799.9})", true},
      {R"({"x":0,"y":0})", true},
      {R"({"x":1280,"y":10})", false},
      {R"({"x":10,"y":800})", false},
      {R"({"x":-0.1,"y":10})", false},
      {R"({"x":true,"y":10})", false},
      {R"({"x":10})", false},
  };
  for (const auto& c : cases) {
    Json request = Json::parse(c.request);
    EXPECT_EQ(!refuses([&] { Fields(request).aim(); }), c.accepted) << c.request;
  }
  Json element = Json::parse(R"({"snapshot":"a1b2c3d4","element":7})");
  // An accepted element aim keeps its snapshot string and its id.
  auto aim = Fields(element).aim();
  EXPECT_EQ(aim.kind, Aim::Kind::Element);
  EXPECT_EQ(aim.snapshot, "a1b2c3d4");
  EXPECT_EQ(aim.id, 7);
}

TEST(Fields, PointReadsAnObjectWithCanvasBounds) {
  // A point field must be an object with x and y inside the canvas, so x = 1280 is refused, and so
  // is an array.
  Json request = Json::parse(R"({"from":{"x":100,"y":100},"to":{"x":1280,"y":5},"bad":[1,2]})");
  auto from = Fields(request).point("from");
  EXPECT_EQ(from.kind, Aim::Kind::Point);
  EXPECT_DOUBLE_EQ(from.x, 100);
  EXPECT_TRUE(refuses([&] { Fields(request).point("to"); }));
  EXPECT_TRUE(refuses([&] { Fields(request).point("bad"); }));
  EXPECT_TRUE(refuses([&] { Fields(request).point("missing"); }));
}

TEST(WireBounds, NormalisesNegativeSizes) {
  EXPECT_EQ(wireBounds({10, 20, 300, 200}), Json({{"x", 10.0}, {"y", 20.0}, {"width", 300.0}, {"height", 200.0}}));
  // A negative width moves the origin and flips the sign: x 10 with width -5 becomes x 5 with
  // width 5.
  EXPECT_EQ(wireBounds({10, 20, -5, 5}), Json({{"x", 5.0}, {"y", 20.0}, {"width", 5.0}, {"height", 5.0}}));
}

TEST(ReplyLines, StayOneLineAndKeepUtf8) {
  // The embedded newline is escaped, so the reply stays on one line, while non-ASCII text is kept
  // as is.
  auto line = support::dumpCompact({{"ok", true}, {"text", "a\nb — ü"}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find('\n'), std::string::npos);
  EXPECT_NE(line->find("— ü"), std::string::npos);
  // A string that is not valid UTF-8, or a NaN, cannot be written as JSON, so dumpCompact returns
  // nothing.
  EXPECT_FALSE(support::dumpCompact({{"ok", true}, {"bad", std::string("\xff")}}));
  EXPECT_FALSE(support::dumpCompact({{"ok", true}, {"nan", std::nan("")}}));
}

}  // namespace
}  // namespace orvik
