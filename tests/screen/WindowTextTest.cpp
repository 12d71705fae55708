// "window-text": the bounded walk and every refusal.
#include <gtest/gtest.h>

#include "helper/screen/BrowserControls.h"
#include "helper/screen/WindowText.h"
#include "testlib/RefusalOf.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using nlohmann::json;
using testing::refusalOf;

class WindowTextTest : public orvik::testing::SimDesktopTest {
 protected:
  // One editor (pid 10, frontmost) whose window holds `children`.
  void editor(json children, std::string title = "Doc") {
    json app = {{"pid", 10}, {"name", "Editor"}, {"bundle_id", "com.example.editor"},
                {"windows", {{{"name", "w"}, {"title", title}, {"frame", {0, 0, 800, 600}}, {"children", children}}}}};
    load(json{{"apps", {app}}, {"frontmost", 10}}.dump());
  }
  // When blocked JSON is given, it becomes the blocklist; otherwise Blocklist::parse gets null.
  // state.exposed and state.webBrowsers belong to the fixture, and the browser test checks that a
  // read updates exposed.
  json read(std::optional<pid_t> pid = std::nullopt, json blocked = nullptr) {
    auto list = Blocklist::parse(blocked.is_null() ? nullptr : &blocked);
    return WindowText::read(pid, *list, state.exposed, state.webBrowsers);
  }
  // The frame lies inside the 800×600 editor window, so the element is not clipped.
  static json text(const std::string& value, const char* role = "AXStaticText") {
    return {{"role", role}, {"value", value}, {"frame", {10, 10, 100, 20}}};
  }
};

// Only adjacent repeats are dropped: Name,Name,Age keeps two lines, while Name,Age,Name keeps
// three. Values are trimmed. A button and a link with the same title collapse to one line. A
// secure field's value is skipped but its children are still read. A value comes before a title. A
// non-string value gives no line, while a newline inside a value is kept.
TEST_F(WindowTextTest, CollectsTrimmedValuesAndVisibleTitlesInOrder) {
  struct Case {
    json children;
    std::string expected;
  } cases[] = {
      {{text("Name"), text("Name"), text("Age")}, "Name\nAge"},
      {{text("Name"), text("Age"), text("Name")}, "Name\nAge\nName"},
      {{text("  word \n", "AXTextField")}, "word"},
      {{{{"role", "AXButton"}, {"title", "Send"}}, {{"role", "AXLink"}, {"title", "Send"}}}, "Send"},
      {{{{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"value", "hunter2"},
         {"children", {text("Password")}}}},
       "Password"},
      {{{{"role", "AXHeading"}, {"value", "Value"}, {"title", "Title"}}}, "Value\nTitle"},
      {{{{"role", "AXStaticText"}, {"value", 42}}, text("line one\nline two")}, "line one\nline two"},
  };
  for (auto& c : cases) {
    // Reset before each load so earlier cases leave nothing behind.
    fresh();
    editor(c.children);
    auto reply = read();
    EXPECT_EQ(reply["text"], c.expected) << c.children.dump();
    EXPECT_EQ(reply["truncated"], false);
    EXPECT_EQ(reply["title"], "Doc");
    EXPECT_EQ(reply["pid"], 10);
  }
}

TEST_F(WindowTextTest, SkipsWholeSubtreesOutsideTheWindow) {
  // The first group starts at x=900, past the 800-wide window, so it is dropped with its child.
  // The second has zero width and is still read, so an empty frame does not count as outside.
  editor({{{"role", "AXGroup"}, {"frame", {900, 0, 100, 100}}, {"children", {text("hidden")}}},
          {{"role", "AXGroup"}, {"frame", {0, 0, 0, 50}}, {"children", {text("zero width is not clipped")}}}});
  auto reply = read();
  EXPECT_EQ(reply["text"], "zero width is not clipped");
  EXPECT_EQ(reply["truncated"], false);
}

TEST_F(WindowTextTest, CharacterLimitCutsTheCrossingLine) {
  // The 40000-character line is cut to 30000, and "later" is never added.
  editor({text(std::string(40000, 'a')), text("later")});
  auto reply = read();
  EXPECT_EQ(reply["text"].get<std::string>(), std::string(30000, 'a'));
  EXPECT_EQ(reply["truncated"], true);

  // A Walk used directly shows the exact boundary.
  WindowText::Walk walk;
  walk.add(std::string(29999, 'b'));
  EXPECT_FALSE(walk.truncated);
  // After 29999 characters the separating newline would be the 30000th. That leaves no room for
  // "x", so no second line is added and truncated is set.
  walk.add("x");  // room for the newline only
  EXPECT_EQ(walk.lines.size(), 1u);
  EXPECT_TRUE(walk.truncated);
}

TEST_F(WindowTextTest, CountsUserPerceivedCharacters) {
  WindowText::Walk walk;
  // The limit counts characters, not bytes. Of 30001 eight-byte characters, 30000 are kept, which
  // is 240000 bytes, so the cut falls on a character boundary.
  std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character, eight bytes
  std::string many;
  for (int i = 0; i < 30001; ++i) many += flag;
  walk.add(many);
  EXPECT_EQ(walk.characters, 30000u);
  EXPECT_EQ(walk.lines[0].size(), 30000u * 8);
  EXPECT_TRUE(walk.truncated);
}

TEST_F(WindowTextTest, DepthLimitKeepsLevelsUpToEighty) {
  // The chain is built from the innermost element outward, so level 1 ends up directly under the
  // window.
  json chain = text("level 100");
  for (int level = 99; level >= 1; --level) {
    chain = {{"role", "AXGroup"}, {"value", "level " + std::to_string(level)}, {"children", {chain}}};
  }
  editor({chain});
  auto reply = read();
  std::string expected;
  // The window is depth 0, so level n sits at depth n. Levels 81 to 100 are dropped and the reply
  // is marked truncated.
  for (int level = 1; level <= 80; ++level) expected += (level > 1 ? "\n" : "") + ("level " + std::to_string(level));
  EXPECT_EQ(reply["text"], expected);
  EXPECT_EQ(reply["truncated"], true);
}

TEST_F(WindowTextTest, ElementLimit) {
  json many = json::array();
  // Alternating values keep neighbours distinct, since equal neighbours would merge into one line.
  for (int i = 0; i < 6100; ++i) many.push_back(text(i % 2 ? "b" : "a"));  // short: stays under 30000 characters
  editor(many);
  // Without the time budget in play (a sanitised build is slow).
  WindowText::Walk walk;
  // Set by hand because read() is not used here to fill in the window frame or the deadline.
  walk.window = {0, 0, 800, 600};
  walk.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  walk.visit(world().elementOf(node("w")), 0);
  EXPECT_TRUE(walk.truncated);
  EXPECT_EQ(walk.visited, 6000u);
  EXPECT_EQ(walk.lines.size(), 5999u);  // the window itself is one of the 6000
  // 5999 one-character lines plus 5998 newlines give 11997.
  EXPECT_EQ(walk.characters, 5999u * 2 - 1);
}

TEST_F(WindowTextTest, Refusals) {
  json browserWindow = {{"name", "bw"}, {"title", "Bank"}, {"frame", {0, 0, 800, 600}},
                        {"children", {{{"role", "AXWebArea"}, {"url", "https://www.bank.com/a"},
                                       {"children", {text("balance")}}}}}};
  auto browser = [&](const char* bundleId, const char* path, json window) {
    return json{{"pid", 20}, {"name", "Browser"}, {"bundle_id", bundleId}, {"bundle_path", path}, {"windows", {window}}};
  };
  json plainEditor = {{"pid", 10}, {"name", "Editor"}, {"bundle_id", "com.example.editor"},
                      {"windows", {{{"title", "Doc"}, {"frame", {0, 0, 800, 600}}, {"children", {text("hello")}}}}}};
  // The three variants are a title containing INCOGNITO, an about:blank address, and an extra
  // "Private" static text.
  json incognito = browserWindow;
  incognito["title"] = "Bank - INCOGNITO";
  json blank = browserWindow;
  blank["children"][0]["url"] = "about:blank";
  json labelled = browserWindow;
  labelled["children"].push_back({{"role", "AXStaticText"}, {"value", "Private"}});

  // Each browser world lists the app's bundle path under https_handlers. Every case uses its own
  // bundle path.
  struct Case {
    const char* name;
    json world;
    json blocked;
    std::string error;
  } cases[] = {
      {"secure input", {{"apps", {plainEditor}}, {"frontmost", 10}, {"secure_input", true}}, nullptr, "secure_input"},
      {"blocked app", {{"apps", {plainEditor}}, {"frontmost", 10}}, {{"apps", {"edit"}}}, "blocked_app"},
      {"untrusted", {{"apps", {plainEditor}}, {"frontmost", 10}, {"permissions", {{"accessibility", false}}}},
       nullptr, "accessibility_denied"},
      {"minimised only",
       {{"apps", {{{"pid", 10}, {"name", "Editor"}, {"windows", {{{"title", "Doc"}, {"minimized", true}}}}}}},
        {"frontmost", 10}},
       nullptr, "no_window"},
      {"no frontmost", {{"apps", {plainEditor}}}, nullptr, "no_frontmost_app"},
      {"blocked host",
       {{"apps", {browser("com.google.Chrome", "/A/Chrome1.app", browserWindow)}}, {"frontmost", 20},
        {"https_handlers", {"/A/Chrome1.app"}}},
       {{"hosts", {"bank.com"}}}, "blocked_host"},
      {"firefox",
       {{"apps", {browser("org.mozilla.firefox", "/A/Firefox.app", browserWindow)}}, {"frontmost", 20},
        {"https_handlers", {"/A/Firefox.app"}}},
       nullptr, "unknown_page"},
      {"blank page",
       {{"apps", {browser("com.google.Chrome", "/A/Chrome2.app", blank)}}, {"frontmost", 20},
        {"https_handlers", {"/A/Chrome2.app"}}},
       nullptr, "unknown_page"},
      {"incognito title",
       {{"apps", {browser("com.google.Chrome", "/A/Chrome3.app", incognito)}}, {"frontmost", 20},
        {"https_handlers", {"/A/Chrome3.app"}}},
       nullptr, "private_window"},
      {"private label",
       {{"apps", {browser("com.apple.Safari", "/A/Safari1.app", labelled)}}, {"frontmost", 20},
        {"https_handlers", {"/A/Safari1.app"}}},
       nullptr, "private_window"},
  };
  for (auto& c : cases) {
    fresh();
    load(c.world.dump());
    // refusalOf returns the code that read throws.
    EXPECT_EQ(refusalOf([&] { read(std::nullopt, c.blocked); }), c.error) << c.name;
  }
}

TEST_F(WindowTextTest, ReadsABrowserPageWithItsAddress) {
  load(R"({"apps": [{"pid": 20, "name": "Chrome", "bundle_id": "com.google.Chrome", "bundle_path": "/A/Chrome4.app",
            "windows": [{"title": "Bank", "frame": [0, 0, 800, 600], "children": [
              {"role": "AXWebArea", "url": "https://www.bank.com/a", "frame": [0, 0, 800, 600],
               "children": [{"role": "AXStaticText", "value": "balance", "frame": [0, 0, 10, 10]}]}]}]}],
           "frontmost": 20, "https_handlers": ["/A/Chrome4.app"]})");
  auto reply = read();
  EXPECT_EQ(reply["url"], "https://www.bank.com/a");
  EXPECT_EQ(reply["text"], "balance");
  // Reading a browser page records pid 20 in state.exposed.
  EXPECT_EQ(state.exposed.pids().count(20), 1u);
}

TEST_F(WindowTextTest, ReadsTheRequestedBackgroundApplication) {
  load(R"({"apps": [
      {"pid": 10, "name": "Front", "windows": [{"title": "F", "frame": [0, 0, 100, 100],
        "children": [{"role": "AXStaticText", "value": "front text"}]}]},
      {"pid": 11, "name": "Back", "windows": [{"title": "B", "frame": [0, 0, 100, 100],
        "children": [{"role": "AXStaticText", "value": "back text"}]}]}],
    "frontmost": 10})");
  // An explicit pid reads that app even though pid 10 is frontmost. The reply's app name shows
  // which app was read.
  auto reply = read(11);
  EXPECT_EQ(reply["text"], "back text");
  EXPECT_EQ(reply["app"], "Back");
  // No app with pid 12 is loaded.
  EXPECT_EQ(refusalOf([&] { read(12); }), "app_not_running");
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

TEST_F(WindowTextTest, StopsAtTheDeadline) {
  editor({text("one"), text("two")});
  WindowText::Walk walk;
  walk.window = {0, 0, 800, 600};
  // The deadline has already passed at the first visit, so not even the window is counted.
  walk.deadline = std::chrono::steady_clock::now();
  walk.visit(world().elementOf(node("w")), 0);
  EXPECT_TRUE(walk.truncated);
  EXPECT_EQ(walk.visited, 0u);
}

}  // namespace
}  // namespace orvik
