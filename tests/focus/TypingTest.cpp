// "insert-text" and "paste".
#include <gtest/gtest.h>

#include "focus/FocusWorld.h"
#include "helper/focus/Typing.h"
#include "platform/Events.h"
#include "testlib/RefusalOf.h"

namespace orvik {
namespace {

using nlohmann::json;
using testing::refusalOf;

class TypingTest : public testing::FocusWorld {
 public:
  // The key-down and key-up events posted at the keyboard.
  std::vector<json> keyboardEvents() {
    std::vector<json> events;
    // Keeps only the event-log entries whose detail names a tap, in log order, so other logged
    // events are left out and the paste cases can count exactly what reached the keyboard.
    for (const auto& entry : world().log("event")) {
      if (entry.detail.contains("tap")) events.push_back(entry.detail);
    }
    return events;
  }
};

TEST_F(TypingTest, InsertsAtTheCaretOrOverTheSelection) {
  start();
  // With no target, text goes into whatever field has focus; the caret sits at the end of "Hello
  // world", so ", friend" is appended.
  EXPECT_EQ(Typing::insert(", friend", std::nullopt), (json{{"ok", true}}));
  EXPECT_EQ(value("field"), "Hello world, friend");
  set("field", "AXSelectedTextRange", {{"range", {0, 5}}});
  EXPECT_EQ(Typing::insert("Goodbye", std::nullopt), (json{{"ok", true}}));
  EXPECT_EQ(value("field"), "Goodbye world, friend");
}

TEST_F(TypingTest, InsertRefusals) {
  struct Case {
    const char* name;
    std::function<void(TypingTest&)> arrange;
    std::string error;
  } cases[] = {
      {"field ignores the set",
       [](TypingTest& t) {
         // The hook reports success without changing the node, so the write looks accepted; the
         // refusal can only come from reading the field back and finding the text absent.
         t.world().withNode(t.node("deaf"), [](sim::Node& n) {
           n.setHooks["AXSelectedText"] = [](sim::World&, sim::NodeId, const std::string&, const platform::AXValue&) {
             return platform::ax::kSuccess;
           };
         });
         t.control({{"cmd", "focus-element"}, {"element", "deaf"}});
       },
       "not_confirmed"},
      {"not settable",
       [](TypingTest& t) {
         // With no settable attributes left, the focused field cannot take text at all, which is
         // refused before anything is written.
         t.world().withNode(t.node("field"), [](sim::Node& n) { n.settable.clear(); });
       },
       "not_insertable"},
      {"nothing focused",
       [](TypingTest& t) { t.world().setFocusedElement(10, 0); }, "no_focused_field"},
      {"untrusted", [](TypingTest& t) { t.control({{"cmd", "permissions"}, {"accessibility", false}}); },
       "accessibility_denied"},
  };
  for (auto& c : cases) {
    // Each case starts from a fresh world, so a hook, focus change or revoked permission from an
    // earlier case cannot leak into the next.
    fresh();
    start();
    c.arrange(*this);
    // refusalOf runs the call and yields the error code it refused with, which is compared by name
    // per case.
    EXPECT_EQ(refusalOf([&] { Typing::insert("text", std::nullopt); }), c.error) << c.name;
  }
}

TEST_F(TypingTest, InsertWithATargetTypesOnlyIntoTheUnchangedField) {
  start();
  auto token = remember();
  ASSERT_TRUE(token);
  // A token taken from the untouched field is accepted once: "!" lands at the end of "Hello
  // world".
  EXPECT_EQ(Typing::insert("!", *token), (json{{"ok", true}}));
  EXPECT_EQ(value("field"), "Hello world!");
  // That insertion changed the field: the same token is now stale.
  EXPECT_EQ(refusalOf([&] { Typing::insert("?", *token); }), "target_changed");
  // The refused insertion wrote nothing: the field still holds only the first insertion.
  EXPECT_EQ(value("field"), "Hello world!");

  // A token remembered after the change is valid again, and focusing another field is enough to
  // make it stale; other-field stays empty because nothing was typed.
  token = remember();
  control({{"cmd", "focus-element"}, {"element", "other-field"}});
  EXPECT_EQ(refusalOf([&] { Typing::insert("x", *token); }), "target_changed");
  EXPECT_EQ(value("other-field"), "");
}

TEST_F(TypingTest, PastePressesTheLayoutsVWithExactlyCommand) {
  struct Case {
    const char* layout;
    uint64_t held;
    int64_t key;
  } cases[] = {{"us", 0, 9}, {"dvorak", 0, 47}, {"us", platform::event_flag::kShift | platform::event_flag::kAlternate, 9},
               {"none", 0, 9}};
  for (const auto& c : cases) {
    fresh();
    // The keyboard entry goes into the world before start(), so the helper sees the layout and
    // held flags from its first read.
    world_["keyboard"] = {{"layout", c.layout}, {"flags", c.held}};
    start();
    // Snapshot of the pasteboard, compared after the paste to show it was neither rewritten nor
    // cleared.
    auto before = control({{"cmd", "pasteboard"}});
    EXPECT_EQ(Typing::paste(std::nullopt), (json{{"ok", true}}));
    auto events = keyboardEvents();
    ASSERT_EQ(events.size(), 2u) << c.layout;
    EXPECT_EQ(events[0]["type"], platform::event_type::kKeyDown);
    EXPECT_EQ(events[1]["type"], platform::event_type::kKeyUp);
    for (const auto& event : events) {
      EXPECT_EQ(event["fields"][std::to_string(platform::event_field::kKeyboardKeycode)], c.key) << c.layout;
      // Flags must equal Command alone, whatever the case held, so the front application sees
      // exactly Command+V.
      EXPECT_EQ(event["flags"], platform::event_flag::kCommand) << c.layout;
      EXPECT_EQ(event["tap"], 0);
    }
    EXPECT_EQ(control({{"cmd", "pasteboard"}}), before);  // paste leaves the pasteboard alone
    EXPECT_TRUE(world().log("pasteboard_clear").empty());
  }
  // Removes the keyboard entry that the cases added, leaving world_ without it once the loop ends.
  world_.erase("keyboard");
}

TEST_F(TypingTest, PasteRefusals) {
  start();
  // A token that was never issued is refused as stale before anything is posted.
  EXPECT_EQ(refusalOf([&] { Typing::paste("stale"); }), "target_changed");
  auto token = remember();
  // Revoking event posting makes paste refuse even with a fresh token, and no key events are
  // logged.
  control({{"cmd", "permissions"}, {"post_events", false}});
  EXPECT_EQ(refusalOf([&] { Typing::paste(*token); }), "accessibility_denied");
  EXPECT_TRUE(keyboardEvents().empty());
}

TEST_F(TypingTest, TheFrontApplicationPastesThePasteboard) {
  // The pasteboard holds " pasted" as plain text; once the front application handles the paste key
  // press, the text is appended to the focused field.
  world_["pasteboard"] = {{"change_count", 1}, {"items", {{{"public.utf8-plain-text", " pasted"}}}}};
  start();
  auto token = remember();
  EXPECT_EQ(Typing::paste(*token), (json{{"ok", true}}));
  EXPECT_EQ(value("field"), "Hello world pasted");
}

}  // namespace
}  // namespace orvik
