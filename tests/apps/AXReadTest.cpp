/*
 * Checks the AXRead helpers against a simulated desktop whose one window holds a zero-width group,
 * a button with a null value, and a group whose attributes hold an element and a mixed array. The
 * last argument of readValues decides whether a failing attribute voids the whole read (false) or
 * is only left out (true). Missing attributes and null values are left out either way.
 */
#include <gtest/gtest.h>

#include "helper/apps/AXRead.h"
#include "platform/Accessibility.h"
#include "platform/sim/core/Desktop.h"
#include "support/Json.h"

namespace orvik {
namespace {

using Json = support::Json;
using platform::AXValue;

class AXReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = sim::Desktop::install();
    desktop->load(Json::parse(R"({"apps": [{"pid": 50, "name": "App", "windows": [{"name": "w", "title": "W",
      "children": [
        {"name": "thin", "role": "AXGroup", "frame": [5, 5, 0, 20]},
        {"name": "plain", "role": "AXButton", "title": "OK", "value": null},
        {"name": "mixed", "role": "AXGroup", "attributes": {"AXLinked": ["text", {"element": "plain"}],
                                                             "AXSingle": {"element": "plain"}}}
      ]}]}]})"));
  }
  // Resolves a node, by its name in the loaded description, to the element handle the readers
  // take.
  platform::AXElement named(const char* name) { return desktop->world().elementOf(*desktop->world().nodeNamed(name)); }
  std::shared_ptr<sim::Desktop> desktop;
};

TEST_F(AXReadTest, FramesDifferOnEmptySizes) {
  // The element reader gives nothing for a zero-width frame, while the frame built from the raw
  // values keeps width 0.
  EXPECT_FALSE(AXRead::frame(named("thin")));
  auto values = AXRead::readValues(named("thin"), {"AXPosition", "AXSize"}, false);
  ASSERT_TRUE(values);
  auto frame = AXRead::frame(*values);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 0);
  EXPECT_EQ(frame->height, 20);
}

TEST_F(AXReadTest, MissingAndValuelessAttributesAreSkippedEvenWhenStrict) {
  auto values = AXRead::readValues(named("plain"), {"AXRole", "AXValue", "AXNothing"}, false);
  ASSERT_TRUE(values);
  // Only AXRole survives: AXValue is null and AXNothing does not exist.
  EXPECT_EQ(values->size(), 1u);
  EXPECT_EQ(values->at("AXRole"), AXValue("AXButton"));
}

TEST_F(AXReadTest, OtherFailuresVoidAStrictReadOnly) {
  // Makes reading AXTitle on the button fail with a cannot-complete error.
  desktop->world().withNode(*desktop->world().nodeNamed("plain"),
                            [](sim::Node& n) { n.attributeErrors["AXTitle"] = platform::ax::kCannotComplete; });
  EXPECT_FALSE(AXRead::readValues(named("plain"), {"AXRole", "AXTitle"}, false));
  auto partial = AXRead::readValues(named("plain"), {"AXRole", "AXTitle"}, true);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), 1u);
}

TEST_F(AXReadTest, DestroyedElementsGiveNoneOrAnEmptyDictionary) {
  auto element = named("plain");
  desktop->world().destroy(*desktop->world().nodeNamed("plain"));
  // After the node is destroyed every read fails: the strict form returns none, the lenient one an
  // empty dictionary.
  EXPECT_FALSE(AXRead::readValues(element, {"AXRole", "AXTitle"}, false));
  auto partial = AXRead::readValues(element, {"AXRole", "AXTitle"}, true);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->empty());
  EXPECT_FALSE(AXRead::string(element, "AXRole"));
}

TEST_F(AXReadTest, TypedReadersRefuseOtherKinds) {
  EXPECT_TRUE(AXRead::elements(named("mixed"), "AXSingle").empty());  // one element, not an array
  EXPECT_TRUE(AXRead::elements(named("mixed"), "AXLinked").empty());  // not every member is an element
  EXPECT_TRUE(AXRead::element(named("mixed"), "AXSingle"));
  EXPECT_FALSE(AXRead::string(named("mixed"), "AXSingle"));
  EXPECT_EQ(AXRead::string(named("plain"), "AXTitle"), "OK");
  // All three children count, whatever their roles.
  EXPECT_EQ(AXRead::elements(named("w"), "AXChildren").size(), 3u);
}

TEST_F(AXReadTest, UnreadableErrorBoxesCountAsGeneralFailure) {
  // A box whose code cannot be decoded voids a strict read like -25200 would.
  desktop->world().withNode(*desktop->world().nodeNamed("plain"), [](sim::Node& n) {
    n.attributes["AXOdd"] = AXValue(platform::AXErrorValue{platform::ax::kNoValue, false});
  });
  std::vector<AXValue> raw;
  auto& ax = platform::get<platform::Accessibility>();
  // The batch copy itself succeeds; the error sits boxed among the returned values.
  ASSERT_EQ(ax.copyMultipleAttributeValues(named("plain"), {"AXOdd"}, raw), platform::ax::kSuccess);
  EXPECT_FALSE(AXRead::readValues(named("plain"), {"AXRole", "AXOdd"}, false));
}

}  // namespace
}  // namespace orvik
