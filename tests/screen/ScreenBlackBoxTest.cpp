// The screen and insertion commands through the real binary on a simulated
// desktop.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <thread>

#include "screen/Jpeg.h"
#include "support/Uuid.h"
#include "testlib/HelperProcess.h"

namespace orvik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The text of /proc/<pid>/stat; empty once the process is gone (a read of
// a process that ends meanwhile fails rather than throwing).
std::string procStat(const std::string& pid) {
  // Only the first 1024 bytes are read; callers parse just the fields that follow the command
  // name.
  std::string text;
  if (FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "r")) {
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.assign(buffer, n);
    std::fclose(file);
  }
  return text;
}

// The helper on a world, with the control channel and a temporary directory
// of its own, so that stray files and child processes show.
class Helper : public test::HelperProcess {
 public:
  // makeTemporary runs as the default argument, so the directory exists before the process starts.
  // TMPDIR points the helper at it, and temporary_ keeps the same path for cleanup.
  explicit Helper(const json& world, std::filesystem::path temporary = makeTemporary())
      : test::HelperProcess(Options{world, true, {}, {{"TMPDIR", temporary.string()}}}), temporary_(temporary) {}
  ~Helper() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(temporary_, ignored);
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    // Lists only entries directly inside the directory; an empty result means the helper removed
    // everything it wrote there.
    for (const auto& entry : std::filesystem::directory_iterator(temporary_)) names.push_back(entry.path().filename());
    return names;
  }

  // Live processes whose parent is the helper.
  std::vector<pid_t> children() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename().string();
      // Only entries under /proc whose names are all digits are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string text = procStat(name);
      // The command name in stat is in parentheses and may itself contain spaces or ')', so
      // parsing starts after the last ')', where the state letter and the parent pid follow.
      auto close = text.rfind(')');
      char state = 0;
      int parent = 0;
      if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
          parent == pid() && state != 'Z') {
        found.push_back(std::stoi(name));
      }
    }
    return found;
  }

  int finish() {
    // Closing stdin ends the request stream; the exit status is returned, or -1 when there is
    // none.
    closeStdin();
    return wait().value_or(-1);
  }

 private:
  static std::filesystem::path makeTemporary() {
    // A UUID in the directory name keeps parallel helpers from sharing a directory.
    auto path = std::filesystem::temp_directory_path() / ("orvik-screen-" + support::uuidString());
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path temporary_;
};
using HelperProcess = Helper;

json desktop() {
  // pid 10 has a focused text area holding "Dear team" with the caret at offset 9, its end, and
  // nothing selected. pid 20's bundle path is the https handler, and its page holds the text
  // Balance. pid 11 has no bundle identifier.
  return json::parse(R"({
    "apps": [
      {"pid": 10, "name": "Editor", "bundle_id": "com.example.editor",
       "windows": [{"name": "ew", "title": "Draft", "frame": [100, 50, 640, 480], "children": [
         {"name": "field", "role": "AXTextArea", "value": "Dear team", "focused": true, "frame": [100, 80, 640, 400],
          "settable": ["AXSelectedText"], "attributes": {"AXSelectedTextRange": {"range": [9, 0]}}}]}]},
      {"pid": 11, "name": "Other", "windows": [{"title": "Elsewhere", "frame": [0, 0, 300, 200]}]},
      {"pid": 20, "name": "Chrome", "bundle_id": "com.google.Chrome", "bundle_path": "/Applications/Chrome.app",
       "windows": [{"name": "cw", "title": "Bank", "frame": [0, 0, 800, 600], "children": [
         {"role": "AXWebArea", "url": "https://online.bank.com/", "frame": [0, 40, 800, 560], "children": [
           {"role": "AXStaticText", "value": "Balance", "frame": [10, 50, 100, 20]}]}]}]}
    ],
    "frontmost": 10,
    "https_handlers": ["/Applications/Chrome.app"]
  })");
}

// The shape of every refusal: ok set to false and the code in error.
json refusal(const char* code) { return {{"ok", false}, {"error", code}}; }

TEST(ScreenBlackBox, CaptureThenInsertIntoTheRememberedField) {
  HelperProcess helper(desktop());
  auto captured = helper.request({{"cmd", "capture"}});
  ASSERT_EQ(captured["ok"], true) << captured.dump();
  auto picture = testing::decodeJpeg(captured["image"]["data"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 480);
  auto token = captured["target"];
  ASSERT_TRUE(token.is_string());
  // ", hello" goes in at the caret after "Dear team", giving "Dear team, hello"; afterwards the
  // helper leaves no files and exits with status 0.
  EXPECT_EQ(helper.request({{"cmd", "insert-text"}, {"text", ", hello"}, {"target", token}}), (json{{"ok", true}}));
  auto value = helper.control({{"cmd", "read-attribute"}, {"element", "field"}, {"attribute", "AXValue"}});
  EXPECT_EQ(value["value"], "Dear team, hello");
  EXPECT_TRUE(helper.temporaryFiles().empty());
  EXPECT_EQ(helper.finish(), 0);
}

TEST(ScreenBlackBox, TypingAfterTheCaptureChangesTheTarget) {
  HelperProcess helper(desktop());
  auto token = helper.request({{"cmd", "capture"}})["target"];
  // The field's value changes after the token was given, so both insert-text and paste with that
  // token are refused, and the value stays as it was set.
  helper.control({{"cmd", "set-attribute"}, {"element", "field"}, {"attribute", "AXValue"}, {"value", "Dear team!"}});
  EXPECT_EQ(helper.request({{"cmd", "insert-text"}, {"text", "x"}, {"target", token}}), refusal("target_changed"));
  EXPECT_EQ(helper.request({{"cmd", "paste"}, {"target", token}}), refusal("target_changed"));
  auto value = helper.control({{"cmd", "read-attribute"}, {"element", "field"}, {"attribute", "AXValue"}});
  EXPECT_EQ(value["value"], "Dear team!");
}

TEST(ScreenBlackBox, SelectionTokenOfAnOlderCaptureIsRefused) {
  HelperProcess helper(desktop());
  auto old = helper.request({{"cmd", "capture"}})["selection_target"];
  auto latest = helper.request({{"cmd", "capture"}})["selection_target"];
  ASSERT_TRUE(old.is_string() && latest.is_string());
  // With the latest token, capture-selection answers just ok, with no selection key; the older
  // token is refused.
  EXPECT_EQ(helper.request({{"cmd", "capture-selection"}, {"target", latest}}), (json{{"ok", true}}));
  EXPECT_EQ(helper.request({{"cmd", "capture-selection"}, {"target", old}}), refusal("target_changed"));
}

TEST(ScreenBlackBox, PrivateWindowAndBlockedHost) {
  auto world = desktop();
  world["frontmost"] = 20;
  HelperProcess helper(world);
  json blocked = {{"hosts", {"bank.com"}}};
  // With pid 20 frontmost, a blocked host makes window-text refuse with blocked_host, while
  // capture reports the same block as blocked_app in no_image.
  EXPECT_EQ(helper.request({{"cmd", "window-text"}, {"blocked", blocked}}), refusal("blocked_host"));
  EXPECT_EQ(helper.request({{"cmd", "capture"}, {"blocked", blocked}})["no_image"], "blocked_app");
  auto text = helper.request({{"cmd", "window-text"}});
  EXPECT_EQ(text["text"], "Balance");
  EXPECT_EQ(text["url"], "https://online.bank.com/");
  helper.control({{"cmd", "set-title"}, {"window", "cw"}, {"title", "Bank - Incognito"}});
  // A private title makes window-text refuse outright, while capture still answers ok, only
  // without an image.
  EXPECT_EQ(helper.request({{"cmd", "window-text"}}), refusal("private_window"));
  auto captured = helper.request({{"cmd", "capture"}});
  EXPECT_EQ(captured["ok"], true);
  EXPECT_EQ(captured["no_image"], "private_window");
  EXPECT_FALSE(captured.contains("image"));
}

// An application that keeps its name and texts decomposed ("e" + U+0301)
// against a caller that writes them composed ("é"), and the other way round.
TEST(ScreenBlackBox, UserTextComparesByCanonicalEquivalence) {
  auto world = desktop();
  world["apps"].push_back(json::parse(R"({"pid": 30, "name": "Cafe\u0301 Notes", "bundle_id": "com.example.cafe",
      "windows": [{"title": "Menu", "frame": [0, 0, 400, 300], "children": [
        {"role": "AXStaticText", "value": "Cr\u00e8me", "frame": [0, 0, 100, 20]},
        {"role": "AXStaticText", "value": "Cre\u0300me", "frame": [0, 20, 100, 20]},
        {"role": "AXStaticText", "value": "Creme", "frame": [0, 40, 100, 20]}]}]})"));
  world["frontmost"] = 30;
  HelperProcess helper(world);

  struct Blocked {
    const char* entry;
    bool blocks;
  } entries[] = {{"caf\u00e9", true}, {"CAFE\u0301 N", true}, {"Caf\u00e9 Notes", true}, {"caf\u00e9s", false}};
  for (const auto& c : entries) {
    auto reply = helper.request({{"cmd", "window-text"}, {"blocked", {{"apps", {c.entry}}}}});
    EXPECT_EQ(reply == refusal("blocked_app"), c.blocks) << c.entry << " -> " << reply.dump();
  }

  // Consecutive lines that differ only in form are one line.
  EXPECT_EQ(helper.request({{"cmd", "window-text"}})["text"], "Cr\u00e8me\nCreme");

  struct Expected {
    const char* app;
    bool same;
  } expected[] = {{"Caf\u00e9 Notes", true}, {"Cafe\u0301 Notes", true}, {"Cafe Notes", false}};
  // expected_app matches the app name in either form, but dropping the accent altogether names a
  // different app and gives target_changed.
  for (const auto& c : expected) {
    auto reply = helper.request({{"cmd", "capture"}, {"expected_app", c.app}});
    EXPECT_EQ(reply != refusal("target_changed"), c.same) << c.app << " -> " << reply.dump();
  }
}

TEST(ScreenBlackBox, ACopyThatLandsAfterTheWaitIsUndone) {
  auto world = desktop();
  world["frontmost"] = 20;
  const json mine = json::parse(R"([{"public.utf8-plain-text": "mine", "public.html": "<b>mine</b>"}])");
  world["pasteboard"] = {{"change_count", 3}, {"items", mine}};
  // pid 20's copy lands 700 ms after the request, past the helper's wait, so capture answers
  // without a selection.
  world["copy"] = {{"20", {{"text", "late selection"}, {"delay_ms", 700}}}};
  HelperProcess helper(world);
  auto captured = helper.request({{"cmd", "capture"}});
  ASSERT_EQ(captured["ok"], true) << captured.dump();
  EXPECT_FALSE(captured.contains("selection"));

  // Waits up to 10 s for the late copy to be logged, then for the pasteboard to hold the user's
  // items again, which shows the late copy was undone.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (helper.control({{"cmd", "log"}, {"kind", "copied"}})["entries"].empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  json pasteboard = helper.control({{"cmd", "pasteboard"}});
  while (pasteboard["items"] != mine && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    pasteboard = helper.control({{"cmd", "pasteboard"}});
  }
  EXPECT_EQ(pasteboard["items"], mine);
  // A single copied entry means the helper did not copy a second time.
  EXPECT_EQ(helper.control({{"cmd", "log"}, {"kind", "copied"}})["entries"].size(), 1u);
}

TEST(ScreenBlackBox, AWindowTitledNullIsUntitled) {
  auto world = desktop();
  world["apps"][0]["windows"][0]["title"] = nullptr;
  HelperProcess helper(world);
  auto title = helper.control({{"cmd", "read-attribute"}, {"element", "ew"}, {"attribute", "AXTitle"}});
  // The title attribute is present but null; window-text treats that as no title, leaves the key
  // out and still returns the field's text.
  EXPECT_EQ(title, (json{{"ok", true}, {"present", true}, {"value", nullptr}}));
  auto text = helper.request({{"cmd", "window-text"}});
  EXPECT_EQ(text["ok"], true) << text.dump();
  EXPECT_FALSE(text.contains("title"));
  EXPECT_EQ(text["text"], "Dear team");
}

TEST(ScreenBlackBox, HungScreenCaptureToolIsKilledInTime) {
  HelperProcess helper(desktop());
  helper.control({{"cmd", "screen"}, {"outcomes", {"hang"}}});
  // permissions_now is set to fail, so the failed picture is reported as capture_failed, not as
  // screen_recording_denied.
  helper.control({{"cmd", "executables"}, {"permissions_now", "fail"}});
  auto started = std::chrono::steady_clock::now();
  auto reply = helper.request({{"cmd", "capture"}});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(reply["no_image"], "capture_failed");
  // The hung tool is stopped after about 5 s: the capture takes at least 4.9 s and less than 9 s,
  // and afterwards no child process or temporary file is left.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(9));
  EXPECT_TRUE(helper.children().empty());
  EXPECT_TRUE(helper.temporaryFiles().empty());
  // The tokens are still handed out: only the picture failed.
  EXPECT_TRUE(reply["target"].is_string());
}

bool alive(pid_t pid) {
  std::string text = procStat(std::to_string(pid));
  auto close = text.rfind(')');
  // A process counts as alive while its stat file exists and its state letter, two characters
  // after the last ')', is not Z.
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

TEST(ScreenBlackBox, AServerEndedBySignalTakesItsCaptureChildAndPictureAlong) {
  for (int signal : {SIGTERM, SIGINT}) {
    HelperProcess helper(desktop());
    // hang_after_png makes the tool write its picture and then hang, so a child process and one
    // temporary file exist when the signal arrives.
    ASSERT_EQ(helper.control({{"cmd", "screen"}, {"outcomes", {"hang_after_png"}}})["ok"], true);
    // send writes the request without waiting, since no reply comes before the signal.
    helper.send(R"({"cmd":"app-screenshot","pid":10})");
    std::vector<pid_t> children;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms, for up to 10 s, until both the child and its file have appeared.
    while ((children.empty() || helper.temporaryFiles().empty()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      children = helper.children();
    }
    ASSERT_FALSE(children.empty()) << "the capture tool never started";
    ASSERT_EQ(helper.temporaryFiles().size(), 1u) << "the tool never wrote its picture";
    ::kill(helper.pid(), signal);
    // The status is expected to be 128 plus the signal number, for example 143 for SIGTERM (15)
    // and 130 for SIGINT (2).
    EXPECT_EQ(helper.wait(), 128 + signal) << "the server still ends by the signal";
    // Each child then gets up to 5 s to disappear, and the picture file must be gone as well.
    deadline = std::chrono::steady_clock::now() + 5s;
    auto anyAlive = [&] { return std::any_of(children.begin(), children.end(), alive); };
    while (anyAlive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(anyAlive()) << "signal " << signal;
    EXPECT_TRUE(helper.temporaryFiles().empty()) << "signal " << signal;
  }
}

TEST(ScreenBlackBox, AMissingPictureAsksAFreshProcessAboutScreenRecording) {
  auto world = desktop();
  // The program's own path points at the fresh-permissions build, and two no_file outcomes cover
  // both captures. The first capture gets capture_failed while the fresh copy still grants screen
  // recording; the second gets screen_recording_denied once that is turned off.
  world["executables"] = {{"self", ORVIK_FRESH_PERMISSIONS}};
  HelperProcess helper(world);
  helper.control({{"cmd", "screen"}, {"outcomes", {"no_file", "no_file"}}});
  EXPECT_EQ(helper.request({{"cmd", "capture"}})["no_image"], "capture_failed");
  EXPECT_TRUE(helper.temporaryFiles().empty());
  helper.control({{"cmd", "permissions"}, {"screen_recording_fresh", false}});
  EXPECT_EQ(helper.request({{"cmd", "capture"}})["no_image"], "screen_recording_denied");
  EXPECT_TRUE(helper.temporaryFiles().empty());
}

TEST(ScreenBlackBox, SwitchingApplicationsDuringThePicture) {
  HelperProcess helper(desktop());
  auto first = helper.request({{"cmd", "capture"}});
  // After a later capture fails its change check, the first capture's selection token is refused
  // as well.
  helper.control({{"cmd", "screen"}, {"during_capture", {{{"cmd", "activate"}, {"pid", 11}}}}});
  EXPECT_EQ(helper.request({{"cmd", "capture"}}), refusal("target_changed"));
  EXPECT_EQ(helper.request({{"cmd", "capture-selection"}, {"target", first["selection_target"]}}),
            refusal("target_changed"));
}

TEST(ScreenBlackBox, PasteOnDvorakPressesItsV) {
  auto world = desktop();
  // Whatever flags the keyboard starts with, both logged events carry 47 in field 9 and flags
  // 0x100000, so the keyboard's own flag value does not carry into them.
  world["keyboard"] = {{"layout", "dvorak"}, {"flags", 131072}};
  HelperProcess helper(world);
  EXPECT_EQ(helper.request({{"cmd", "paste"}}), (json{{"ok", true}}));
  auto events = helper.control({{"cmd", "log"}, {"kind", "event"}})["entries"];
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event["detail"]["fields"]["9"], 47);
    EXPECT_EQ(event["detail"]["flags"], 0x100000);
  }
}

TEST(ScreenBlackBox, RouterRefusesMalformedFields) {
  HelperProcess helper(desktop());
  // Each line has a missing, empty or wrongly typed field, or a blocked value that is null or
  // malformed, and each one gets bad_request. window-text with pid 0 is rejected, while pid 10 is
  // read normally.
  for (const json& line : {json{{"cmd", "insert-text"}}, json{{"cmd", "insert-text"}, {"text", ""}},
                           json{{"cmd", "insert-text"}, {"text", "a"}, {"target", 5}},
                           json{{"cmd", "paste"}, {"target", false}}, json{{"cmd", "capture"}, {"blocked", nullptr}},
                           json{{"cmd", "capture"}, {"blocked", {{"apps", "Mail"}}}},
                           json{{"cmd", "capture"}, {"expected_app", 3}}, json{{"cmd", "capture-selection"}},
                           json{{"cmd", "capture-selection"}, {"target", ""}}, json{{"cmd", "window-text"}, {"pid", 0}},
                           json{{"cmd", "window-text"}, {"blocked", {{"hosts", {1}}}}}}) {
    EXPECT_EQ(helper.request(line), refusal("bad_request")) << line.dump();
  }
  EXPECT_EQ(helper.request({{"cmd", "window-text"}, {"pid", 10}})["text"], "Dear team");
}

}  // namespace
}  // namespace orvik
