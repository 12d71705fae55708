// Typing into a given element (the app commands' insert): at the caret or
// over the selection, and the refusals of what cannot be inserted or confirmed.
#include <gtest/gtest.h>

#include "helper/focus/Typing.h"
#include "platform/sim/input/InputBehaviours.h"
#include "testlib/RefusalOf.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using support::Json;

// Five elements each cover one case: a bare caret, a selection, a read-only text, a non-text
// value, and a field that ignores sets.
class InsertIntoElementTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    load(R"({"apps": [{"pid": 7, "windows": [{"frame": [0, 0, 800, 600], "children": [
      {"name": "caret", "role": "AXTextField", "value": "Hello", "settable": ["AXSelectedText"],
       "attributes": {"AXSelectedTextRange": {"range": [5, 0]}}},
      {"name": "selection", "role": "AXTextField", "value": "one two three", "settable": ["AXSelectedText"],
       "attributes": {"AXSelectedTextRange": {"range": [4, 3]}}},
      {"name": "readonly", "role": "AXStaticText", "value": "fixed"},
      {"name": "rich", "role": "AXTextArea", "settable": ["AXSelectedText"],
       "attributes": {"AXValue": {"other": "attributed text"}}},
      {"name": "deaf", "role": "AXTextField", "value": "same", "settable": ["AXSelectedText"]}
    ]}]}]})");
    // "deaf" accepts a set of AXSelectedText but keeps its value. The insertion can then never be
    // seen in the text and so cannot be confirmed.
    sim::InputBehaviours::ignoreSets(world(), node("deaf"), "AXSelectedText");
  }
  // Dereferences AXValue as a string, so it must only be used on elements whose value is text.
  std::string valueOf(const std::string& name) {
    std::string text;
    world().withNode(node(name), [&](sim::Node& n) { text = *n.attributes["AXValue"].get<std::string>(); });
    return text;
  }
};

TEST_F(InsertIntoElementTest, InsertsAtTheCaretOrOverTheSelection) {
  // The caret sits at 5, the end of "Hello", so the text is appended.
  EXPECT_EQ(Typing::insertInto(", world", element("caret")), (Json{{"ok", true}}));
  EXPECT_EQ(valueOf("caret"), "Hello, world");
  // Range [4, 3] selects "two", which the inserted "2" replaces.
  EXPECT_EQ(Typing::insertInto("2", element("selection")), (Json{{"ok", true}}));
  EXPECT_EQ(valueOf("selection"), "one 2 three");
}

TEST_F(InsertIntoElementTest, RefusesWhatCannotBeInsertedOrConfirmed) {
  // "readonly" lists no settable AXSelectedText, so it is refused before any write.
  EXPECT_EQ(testing::refusalOf([&] { Typing::insertInto("x", element("readonly")); }), "not_insertable");
  EXPECT_EQ(testing::refusalOf([&] { Typing::insertInto("x", element("deaf")); }), "not_confirmed");
  // A value that is not text cannot be checked and counts as inserted.
  EXPECT_EQ(Typing::insertInto("x", element("rich")), (Json{{"ok", true}}));
  // A failing set of AXSelectedText is reported as not_insertable, not not_confirmed.
  world().withNode(node("caret"), [](sim::Node& n) { n.attributeErrors["set:AXSelectedText"] = -25200; });
  EXPECT_EQ(testing::refusalOf([&] { Typing::insertInto("x", element("caret")); }), "not_insertable");
}

}  // namespace
}  // namespace orvik
