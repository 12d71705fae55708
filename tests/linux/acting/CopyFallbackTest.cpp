// Selection reading through a synthetic copy, for web browsers whose page
// selection accessibility may not show: the user's clipboard, several types
// from another client, is put back type by type, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/clipboard/ClipboardData.h"
#include "platform/linux/clipboard/SelectionOwner.h"
#include "platform/linux/x11/Display.h"
#include "support/ChildProcess.h"
#include "testlib/GtkTestWindow.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;
using linux_clipboard::ClipboardData;

// The test window's class, and the browser-family desktop entry that claims
// windows of that class.
constexpr const char* kWindowClass = "orvik-chromium-stand-in";
constexpr const char* kBrowserId = "org.chromium.Chromium";

// The CLIPBOARD's data targets and their bytes, as xclip (another client)
// reads them.
ClipboardData clipboardAsXclipSeesIt() {
  auto xclip = [](const std::string& target) {
    return support::runChild({"/usr/bin/xclip", {"-selection", "clipboard", "-o", "-t", target}, support::Stdio::Null,
                              support::Stdio::Pipe, support::Stdio::Null, {}},
                             std::chrono::seconds(10));
  };
  ClipboardData found;
  auto targets = xclip("TARGETS");
  if (targets.exitStatus != 0) return found;
  std::istringstream lines(targets.out);
  std::set<std::string> seen;
  for (std::string target; std::getline(lines, target);) {
    if (target.empty() || linux_clipboard::isMetaTarget(target) || !seen.insert(target).second) continue;
    found.emplace_back(target, xclip(target).out);
  }
  return found;
}

class CopyFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    loadDesktopEnvironment();
    linux_desktop::x11::initialise();
    dataHome_ = fs::temp_directory_path() / ("orvik-copy-fallback-" + std::to_string(::getpid()));
    fs::create_directories(dataHome_ / "applications");
    std::ofstream(dataHome_ / "applications" / (std::string(kBrowserId) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=/bin/false\nNoDisplay=true\n"
        << "StartupWMClass=" << kWindowClass << "\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dataHome_, ignored);
  }
  // The helper, reading its desktop entries from our data folder too.
  HelperProcess::Options helperOptions() {
    auto options = linuxHelper();
    options.env.emplace_back("XDG_DATA_HOME", dataHome_.string());
    return options;
  }

  fs::path dataHome_;
};

TEST_F(CopyFallback, TheUsersClipboardComesBackTypeByTypeAfterEachCopy) {
  GtkTestWindow window("Canvas page", {"--class", kWindowClass, "--canvas-only"});
  HelperProcess helper(helperOptions());
  ASSERT_EQ(awaitAppState(helper, window.pid())["ok"], true);
  auto front = bringToFront(helper, window.pid());
  ASSERT_EQ(front["bundle_id"], kBrowserId) << front.dump();
  window.send("focus-canvas");
  ASSERT_EQ(window.waitFor("canvas"), "canvas focused");

  // Three types from another client, the picture large enough to travel in
  // pieces (INCR) both ways.
  std::string png = "\x89PNG\r\n\x1a\n";
  for (size_t i = 0; png.size() < 600 * 1024; ++i) png.push_back(static_cast<char>((i * 2654435761u) >> 13));
  const ClipboardData users{{"UTF8_STRING", "Grüße, the user's own text"},
                            {"text/html", "<p>the user's <b>own</b> text</p>"},
                            {"image/png", png}};
  auto owner = linux_clipboard::SelectionOwner::open();
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->own(users));
  ASSERT_EQ(clipboardAsXclipSeesIt(), users) << "the clipboard as arranged";

  auto captured = helper.request({{"cmd", "capture"}});
  EXPECT_EQ(captured.value("selection", ""), "canvas selection") << captured.dump().substr(0, 400);
  EXPECT_EQ(window.waitFor("copied"), "copied");
  EXPECT_EQ(clipboardAsXclipSeesIt(), users);

  // The page's address makes a selection target; reading through it copies
  // again and puts the user's clipboard back again.
  ASSERT_TRUE(captured.contains("selection_target")) << captured.dump().substr(0, 400);
  auto reread = helper.request({{"cmd", "capture-selection"}, {"target", captured["selection_target"]}});
  EXPECT_EQ(reread.value("selection", ""), "canvas selection") << reread.dump();
  EXPECT_EQ(window.waitFor("copied"), "copied");
  EXPECT_EQ(clipboardAsXclipSeesIt(), users);
}

}  // namespace
}  // namespace orvik::test
