// "capture" and "capture-selection": checks in order, the picture between
// privacy checks, the change checks, tokens and the selection permission.
#include <gtest/gtest.h>

#include "helper/focus/Target.h"
#include "helper/screen/Capture.h"
#include "screen/Jpeg.h"
#include "testlib/RefusalOf.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using nlohmann::json;
using namespace orvik::testing;

// Tests edit world_ between arrange and start. Once start has loaded it, the world changes only
// through control commands.
class CaptureTest : public SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    arrange();
  }
  // The capture state cleared and the standard world, not yet loaded.
  void arrange() {
    // Both are cleared so that each case starts with no remembered target and no selection
    // permission, which RefusesThePictureForPrivacy checks after every case.
    Target::captured().reset();
    state.selectionPolicy.reset();
    // pid 10 holds a focused text area whose selected range [6, 5] covers "there" in "Hello there"
    // (offset 6, length 5). pid 20 is a browser page whose focused group has no text of its own,
    // and its copy puts "copied from the page" on the pasteboard after 20 ms. permissions_now is
    // "fail", and the user's pasteboard starts with one item in two types.
    world_ = json::parse(R"({
      "apps": [
        {"pid": 10, "name": "Editor", "bundle_id": "com.example.editor",
         "windows": [{"name": "ew", "title": "Draft", "frame": [100, 50, 700, 500], "children": [
           {"name": "field", "role": "AXTextArea", "value": "Hello there", "focused": true,
            "frame": [100, 80, 700, 400], "settable": ["AXSelectedText"],
            "attributes": {"AXSelectedTextRange": {"range": [6, 5]}, "AXSelectedText": "there"}}]}]},
        {"pid": 11, "name": "Other", "bundle_id": "com.example.other",
         "windows": [{"title": "Elsewhere", "frame": [0, 0, 300, 200]}]},
        {"pid": 20, "name": "Chrome", "bundle_id": "com.google.Chrome", "bundle_path": "/A/CaptureChrome.app",
         "windows": [{"name": "cw", "title": "Bank", "frame": [0, 0, 800, 600], "children": [
           {"role": "AXWebArea", "url": "https://www.bank.com/home", "frame": [0, 40, 800, 560], "children": [
             {"name": "page", "role": "AXGroup", "focused": true, "frame": [0, 40, 800, 560]}]}]}]},
        {"pid": 30, "name": "Firefox", "bundle_id": "org.mozilla.firefox",
         "windows": [{"title": "Page", "frame": [0, 0, 800, 600]}]}
      ],
      "frontmost": 10,
      "executables": {"permissions_now": "fail"},
      "copy": {"20": {"text": "copied from the page", "delay_ms": 20}},
      "pasteboard": {"change_count": 7, "items": [{"public.utf8-plain-text": "mine", "public.html": "<b>mine</b>"}]}
    })");
  }
  // Sets the frontmost pid (10 by default) and loads world_, so it must come after any edits to
  // world_.
  void start(pid_t front = 10) {
    world_["frontmost"] = front;
    load(world_.dump());
  }
  json capture(json blocked = nullptr, std::optional<std::string> expected = std::nullopt) {
    // A null blocked means no list was sent, which parses to an empty blocklist. Any other value
    // must be a valid blocklist, because the result is dereferenced.
    auto list = Blocklist::parse(blocked.is_null() ? nullptr : &blocked);
    return Capture::take(*list, expected, state.exposed, state.selectionPolicy);
  }
  json world_;
};

TEST_F(CaptureTest, PicturesTheFrontWindowWithTokensAndSelection) {
  start();
  auto reply = capture();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["app"], "Editor");
  EXPECT_EQ(reply["bundle_id"], "com.example.editor");
  EXPECT_EQ(reply["title"], "Draft");
  EXPECT_FALSE(reply.contains("url"));
  EXPECT_EQ(reply["selection"], "there");
  ASSERT_TRUE(reply.contains("target"));
  // For the text area, both tokens are the same string.
  EXPECT_EQ(reply["target"], reply["selection_target"]);
  auto token = reply["target"].get<std::string>();
  EXPECT_EQ(token.size(), 36u);
  // The token is 36 characters long and unchanged by upper-casing, so it holds no lower-case
  // letters.
  EXPECT_EQ(token, [&] { std::string upper = token; for (auto& c : upper) c = char(std::toupper(c)); return upper; }());
  // bounds give the window frame [100, 50, 700, 500] as x, y, width and height, and the picture
  // has the same 700 by 500 size.
  EXPECT_EQ(reply["bounds"], (json{{"x", 100.0}, {"y", 50.0}, {"width", 700.0}, {"height", 500.0}}));
  auto picture = decodeJpeg(reply["image"]["data"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 700);
  EXPECT_EQ(picture->height, 500);
  // Pixel (10, 10) must be near red, within the JPEG tolerance of near().
  EXPECT_TRUE(near(picture->at(10, 10), kRed));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(Capture::selection(token, state.selectionPolicy), (json{{"ok", true}, {"selection", "there"}}));
  EXPECT_EQ(Capture::selection(token, state.selectionPolicy), (json{{"ok", true}, {"selection", "there"}}));  // not used up
}

// Each case sets off one privacy check. The reply is still ok and names the reason in no_image,
// but it leaves out all window content and grants no tokens. A blocked host is reported here as
// blocked_app.
TEST_F(CaptureTest, RefusesThePictureForPrivacy) {
  struct Case {
    const char* name;
    pid_t front;
    std::function<void(json&)> change;
    json blocked;
    std::string code;
  } cases[] = {
      {"secure input", 10, [](json& w) { w["secure_input"] = true; }, nullptr, "secure_input"},
      {"firefox", 30, [](json&) {}, nullptr, "unchecked_browser"},
      {"incognito", 20, [](json& w) { w["apps"][2]["windows"][0]["title"] = "Bank - Incognito"; },
       nullptr, "private_window"},
      {"private label", 20,
       [](json& w) {
         // An AXStaticText reading InPrivate placed directly in the window, outside the web area,
         // marks the window private.
         w["apps"][2]["windows"][0]["children"].push_back({{"role", "AXStaticText"}, {"value", "InPrivate"}});
       },
       nullptr, "private_window"},
      {"blocked app", 10, [](json&) {}, {{"apps", {"editor"}}}, "blocked_app"},
      {"blocked host", 20, [](json&) {}, {{"hosts", {"bank.com"}}}, "blocked_app"},
  };
  for (auto& c : cases) {
    // fresh and arrange reset the desktop and world_ for each case, because every case changes
    // world_ in its own way.
    fresh();
    arrange();
    c.change(world_);
    start(c.front);
    auto reply = capture(c.blocked);
    EXPECT_EQ(reply["ok"], true) << c.name;
    EXPECT_EQ(reply["no_image"], c.code) << c.name;
    for (const char* absent : {"image", "title", "selection", "target", "selection_target"}) {
      EXPECT_FALSE(reply.contains(absent)) << c.name << " " << absent;
    }
    EXPECT_FALSE(Target::captured()) << c.name;
    EXPECT_FALSE(state.selectionPolicy) << c.name;
  }
}

TEST_F(CaptureTest, ABrowserPageIsRememberedWithoutInsertionAndCopiedFrom) {
  start(20);
  auto reply = capture();
  EXPECT_EQ(reply["url"], "https://www.bank.com/home");
  // The selection comes from pid 20's copy, which lands 20 ms later, and the user's own pasteboard
  // items are put back afterwards.
  EXPECT_EQ(reply["selection"], "copied from the page");
  EXPECT_TRUE(reply.contains("selection_target"));
  EXPECT_FALSE(reply.contains("target"));  // a page element has no text to fingerprint
  EXPECT_TRUE(reply.contains("image"));
  // The user's pasteboard is back, every item and type.
  auto pasteboard = control({{"cmd", "pasteboard"}});
  EXPECT_EQ(pasteboard["items"], json::parse(R"([{"public.utf8-plain-text": "mine", "public.html": "<b>mine</b>"}])"));

  // The window turns private: the selection is refused for good.
  control({{"cmd", "set-title"}, {"window", "cw"}, {"title", "Bank (Private)"}});
  auto token = reply["selection_target"].get<std::string>();
  EXPECT_EQ(refusalOf([&] { Capture::selection(token, state.selectionPolicy); }), "target_changed");
  control({{"cmd", "set-title"}, {"window", "cw"}, {"title", "Bank"}});
  // Putting the old title back does not bring the permission back.
  EXPECT_EQ(refusalOf([&] { Capture::selection(token, state.selectionPolicy); }), "target_changed");
}

TEST_F(CaptureTest, ExpectedAppMismatchInvalidatesEarlierTokens) {
  start();
  auto first = capture();
  auto token = first["selection_target"].get<std::string>();
  // A capture that expects Other while Editor is frontmost is refused, and it also voids the
  // earlier token; a later capture that expects Editor succeeds.
  EXPECT_EQ(refusalOf([&] { capture(nullptr, "Other"); }), "target_changed");
  EXPECT_EQ(refusalOf([&] { Capture::selection(token, state.selectionPolicy); }), "target_changed");
  EXPECT_EQ(capture(nullptr, "Editor")["ok"], true);
}

TEST_F(CaptureTest, SwitchingApplicationsDuringThePictureIsAChange) {
  // The commands in during_capture run while the picture is taken, so the checks made after the
  // picture see a different frontmost app.
  world_["screen"] = {{"during_capture", {{{"cmd", "activate"}, {"pid", 11}}}}};
  start();
  EXPECT_EQ(refusalOf([&] { capture(); }), "target_changed");
  EXPECT_FALSE(Target::captured());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CaptureTest, TypingDuringThePictureIsAChange) {
  // Changing the field from "Hello there" to "Hello therex" during the picture is enough to count
  // as a change.
  world_["screen"] = {{"during_capture",
                       {{{"cmd", "set-attribute"}, {"element", "field"}, {"attribute", "AXValue"}, {"value", "Hello therex"}}}}};
  start();
  EXPECT_EQ(refusalOf([&] { capture(); }), "target_changed");
}

TEST_F(CaptureTest, SecureInputDuringThePictureIsAChange) {
  world_["screen"] = {{"during_capture", {{{"cmd", "secure-input"}, {"on", true}}}}};
  start();
  EXPECT_EQ(refusalOf([&] { capture(); }), "target_changed");
}

TEST_F(CaptureTest, AFailedPictureStillGrantsTheTokens) {
  // The first screen outcome is no_file, so no picture arrives. The target checks still pass, so
  // the tokens and the selection permission are kept.
  world_["screen"] = {{"outcomes", {"no_file"}}};
  start();
  auto reply = capture();
  EXPECT_EQ(reply["no_image"], "capture_failed");
  EXPECT_TRUE(reply.contains("target"));
  EXPECT_FALSE(reply.contains("image"));
  EXPECT_TRUE(state.selectionPolicy);

  fresh();
  arrange();
  // With screen recording denied, the missing picture is reported as screen_recording_denied
  // rather than capture_failed.
  world_["permissions"] = {{"screen_recording", false}};
  start();
  EXPECT_EQ(capture()["no_image"], "screen_recording_denied");
}

TEST_F(CaptureTest, ATokenFromBeforeTheLatestCaptureIsRefusedForGood) {
  start();
  // Two captures in a row give two different selection tokens, and only the latest is remembered.
  auto old = capture()["selection_target"].get<std::string>();
  auto latest = capture()["selection_target"].get<std::string>();
  EXPECT_NE(old, latest);
  EXPECT_EQ(refusalOf([&] { Capture::selection(old, state.selectionPolicy); }), "target_changed");
  EXPECT_EQ(refusalOf([&] { Capture::selection(latest, state.selectionPolicy); }), "target_changed");  // the failed check cleared the permission
}

TEST_F(CaptureTest, NoFrontmostApplication) {
  world_.erase("frontmost");
  load(world_.dump());
  // Without a frontmost key, the capture fails outright with no_frontmost_app instead of giving an
  // ok reply without an image.
  EXPECT_EQ(refusalOf([&] { capture(); }), "no_frontmost_app");
}

}  // namespace
}  // namespace orvik
