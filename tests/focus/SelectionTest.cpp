// Selection reading: accessibility first, the copy fallback only when it is
// safe, and the user's pasteboard put back exactly.
#include <gtest/gtest.h>

#include "focus/FocusWorld.h"
#include "helper/focus/Selection.h"
#include "platform/Events.h"

namespace orvik {
namespace {

using nlohmann::json;

class SelectionTest : public testing::FocusWorld {
 protected:
  void SetUp() override {
    FocusWorld::SetUp();
    // The pasteboard starts at change count 4 with two items, and the second item has one type
    // with a null value. Copying in pid 20 yields "from the page" after 30 ms.
    world_["pasteboard"] = json::parse(R"({"change_count": 4, "items": [
        {"public.utf8-plain-text": "first", "public.rtf": "{\\rtf1 first}", "com.example.private": "\u0001\u0002"},
        {"public.png": "PNGDATA", "public.broken": null}]})");
    world_["copy"] = {{"20", {{"text", "from the page"}, {"delay_ms", 30}}}};
  }
  json pasteboard() { return control({{"cmd", "pasteboard"}}); }
};

TEST_F(SelectionTest, AccessibilityAnswersWithoutTouchingThePasteboard) {
  world_["apps"][0]["windows"][0]["children"][0]["attributes"]["AXSelectedText"] = "  world ";
  start();
  // The text comes from the field's AXSelectedText. The change count staying at 4 and the empty
  // copy log show the pasteboard was never used.
  EXPECT_EQ(Selection::read(10, true), "  world ");  // returned untrimmed
  EXPECT_EQ(pasteboard()["change_count"], 4);
  EXPECT_TRUE(world().log("copy").empty());
}

TEST_F(SelectionTest, BlankOrMissingSelectionIsNone) {
  world_["apps"][0]["windows"][0]["children"][0]["attributes"]["AXSelectedText"] = " \n\t ";
  start();
  EXPECT_EQ(Selection::read(10, false), std::nullopt);
}

TEST_F(SelectionTest, LongSelectionsAreCut) {
  world_["apps"][0]["windows"][0]["children"][0]["attributes"]["AXSelectedText"] = std::string(10000, 'z');
  start();
  // A 10000-character selection comes back as its first 8000 characters.
  EXPECT_EQ(Selection::read(10, false), std::string(8000, 'z'));
}

TEST_F(SelectionTest, CopyFallbackRestoresEveryItemAndType) {
  // With the browser frontmost, the text is expected to come from the simulated copy.
  start(20);
  auto before = pasteboard();
  EXPECT_EQ(Selection::read(20, true), "from the page");
  auto after = pasteboard();
  // Exactly the earlier items and readable types; the unreadable type is gone.
  EXPECT_EQ(after["items"], json::parse(R"([
      {"public.utf8-plain-text": "first", "public.rtf": "{\\rtf1 first}", "com.example.private": "\u0001\u0002"},
      {"public.png": "PNGDATA"}])"));
  // Putting the items back is itself a write, so the change count rises above 4.
  EXPECT_GT(after["change_count"].get<int>(), before["change_count"].get<int>());
  auto copies = world().log("copy");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].detail["pid"], 20);
}

TEST_F(SelectionTest, CopyFallbackIsSkippedWhenUnsafe) {
  struct Case {
    const char* name;
    pid_t front;
    std::function<void(json&)> change;
  } cases[] = {
      {"shift held", 20, [](json& w) { w["keyboard"] = {{"flags", platform::event_flag::kShift}}; }},
      {"command held", 20, [](json& w) { w["keyboard"] = {{"flags", platform::event_flag::kCommand}}; }},
      {"secure input", 20, [](json& w) { w["secure_input"] = true; }},
      {"not frontmost", 10, [](json&) {}},
      {"no event posting", 20, [](json& w) { w["permissions"] = {{"post_events", false}}; }},
  };
  // TearDown and SetUp rebuild world_ for each case. None of the cases may copy or move the change
  // count.
  for (auto& c : cases) {
    TearDown();
    SetUp();
    c.change(world_);
    start(c.front);
    EXPECT_EQ(Selection::read(20, true), std::nullopt) << c.name;
    EXPECT_TRUE(world().log("copy").empty()) << c.name;
    EXPECT_EQ(pasteboard()["change_count"], 4) << c.name;
  }
}

TEST_F(SelectionTest, ACopyThatNeverArrivesLeavesThePasteboardUntouched) {
  // A copy that never answers and one that arrives after 900 ms must both give nothing. Neither
  // may clear or write the pasteboard.
  for (json copy : {json{{"20", {{"never", true}}}}, json{{"20", {{"text", "late"}, {"delay_ms", 900}}}}}) {
    TearDown();
    SetUp();
    world_["copy"] = copy;
    start(20);
    EXPECT_EQ(Selection::read(20, true), std::nullopt) << copy.dump();
    EXPECT_TRUE(world().log("pasteboard_clear").empty());
    EXPECT_TRUE(world().log("pasteboard_write").empty());
  }
}

TEST_F(SelectionTest, ABlankCopyIsNoSelectionButStillRestored) {
  world_["copy"] = {{"20", {{"text", "   "}}}};
  start(20);
  EXPECT_EQ(Selection::read(20, true), std::nullopt);
  // A whitespace-only copy is no selection, but the earlier items are still put back, keeping only
  // their readable types.
  EXPECT_EQ(pasteboard()["items"][1], (json{{"public.png", "PNGDATA"}}));
}

}  // namespace
}  // namespace orvik
