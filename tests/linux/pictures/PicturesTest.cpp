// The picture commands through the binary on the real desktop: the window
// pictures come from the X11 capture tool the Linux backend names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "screen/Jpeg.h"
#include "testlib/GtkTestWindow.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

namespace fs = std::filesystem;
using testing::DecodedJpeg;

// A plain red window above every other one, covering the whole screen, for
// as long as it lives.
class ScreenCover {
 public:
  // Creates a window with override_redirect, which the window manager leaves alone. It is placed
  // at 0,0, sized to the screen, raised, and gets no frame.
  ScreenCover() {
    loadDesktopEnvironment();
    display_ = XOpenDisplay(nullptr);
    // Throwing from the constructor ends the test with an uncaught exception, which gtest reports
    // as a failure.
    if (!display_) throw std::runtime_error("no display");
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xff0000;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(DisplayWidth(display_, screen)),
                            unsigned(DisplayHeight(display_, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, ExposureMask);
    XMapRaised(display_, window_);
    // Shown once the server has exposed it.
    XEvent event;
    // XWindowEvent blocks until the first Expose for this window arrives. The constructor
    // therefore returns only once the cover is on screen; without this wait, a capture could run
    // before the cover exists.
    XWindowEvent(display_, window_, ExposureMask, &event);
    XSync(display_, False);
  }
  // Destroying the cover exposes the windows under it again.
  ~ScreenCover() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Share of the pixels in the rectangle that are close to `colour`.
double shareNear(const DecodedJpeg& picture, int width, int height, testing::Rgb colour) {
  int64_t near = 0, all = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      near += testing::near(picture.at(x, y), colour);
      ++all;
    }
  }
  return all ? double(near) / double(all) : 0;
}

// Mean absolute difference of two equally sized pictures, per channel.
double meanDifference(const DecodedJpeg& a, const DecodedJpeg& b) {
  // Pictures of different size, or empty ones, return 255, the largest possible per-channel
  // difference, so a "less than" check on the result fails.
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
  double sum = 0;
  // Averages over every byte of the rgb buffers, so identical pictures give 0 and the maximum is
  // 255.
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / double(a.rgb.size());
}

// Each test gets its own temporary folder, passed to the helper as TMPDIR and removed in TearDown.
// This lets expectNothingLeft require the folder to be empty.
class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = desktopApps();
    ASSERT_EQ(apps_.count("gtk3"), 1u);
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/orvik-pictures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    temp_ = pattern;
  }
  void TearDown() override { fs::remove_all(temp_); }

  // A helper whose temporary files go to this test's own folder.
  HelperProcess::Options helperOptions() {
    auto options = linuxHelper();
    options.env.emplace_back("TMPDIR", temp_.string());
    return options;
  }
  // What is left of the capture: temporary pictures and capture tools still
  // running under the helper.
  void expectNothingLeft(HelperProcess& helper) {
    EXPECT_TRUE(fs::is_empty(temp_)) << "a temporary picture was left in " << temp_;
    // Reads the pids of the children of the helper's main thread; for the main thread, the task id
    // equals the pid.
    std::ifstream children("/proc/" + std::to_string(helper.pid()) + "/task/" + std::to_string(helper.pid()) +
                           "/children");
    for (pid_t child; children >> child;) {
      std::ifstream name("/proc/" + std::to_string(child) + "/comm");
      std::string comm;
      name >> comm;
      // A child whose command name contains "capture" is a capture tool still running after the
      // request has returned.
      EXPECT_EQ(comm.find("capture"), std::string::npos) << "child " << child << " (" << comm << ") still runs";
    }
  }

  std::map<std::string, pid_t> apps_;
  fs::path temp_;
};

TEST_F(Pictures, AppScreenshotDrawsTheWindowIntoTheCanvas) {
  HelperProcess helper(helperOptions());
  // In front and answering, so it has painted itself (covered windows are
  // the next test).
  ASSERT_EQ(awaitAppState(helper, apps_.at("gtk3"))["ok"], true);
  ASSERT_EQ(bringToFront(helper, apps_.at("gtk3"))["pid"], apps_.at("gtk3"));
  auto shot = helper.request({{"cmd", "app-screenshot"}, {"pid", apps_.at("gtk3")}});
  ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 300);
  // The canvas is fixed at 1280x800 whatever the window's size.
  EXPECT_EQ(shot["width"], 1280);
  EXPECT_EQ(shot["height"], 800);
  double width = shot["window"]["width"], height = shot["window"]["height"], scale = shot["scale"];
  // The window is scaled to fit the canvas. A window of 800x600 gives min(1.6, 1.333) = 1.333 and
  // is drawn at 1067x800.
  EXPECT_DOUBLE_EQ(scale, std::min(1280 / width, 800 / height));
  auto picture = testing::decodeJpeg(shot["image"]["data"]);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, 1280);
  ASSERT_EQ(picture->height, 800);
  // The window is drawn from the canvas's top-left corner; the rest of the canvas is margin.
  int drawnWidth = int(std::lround(width * scale)), drawnHeight = int(std::lround(height * scale));
  // The window's own pixels, not a black or blank rectangle: the widget
  // factory is mostly light grey with darker text and frames.
  EXPECT_LT(shareNear(*picture, drawnWidth, drawnHeight, testing::kBlack), 0.2);
  EXPECT_GT(shareNear(*picture, drawnWidth, drawnHeight, {235, 235, 235}), 0.3);
  int light = 0, dark = 0;
  // Samples every third pixel and averages its channels. Levels above 200 count as light and
  // levels below 100 as dark.
  for (int y = 0; y < drawnHeight; y += 3) {
    for (int x = 0; x < drawnWidth; x += 3) {
      auto p = picture->at(x, y);
      int level = (p.r + p.g + p.b) / 3;
      light += level > 200;
      dark += level < 100;
    }
  }
  EXPECT_GT(dark, 100) << "no text or frames in the picture";
  EXPECT_GT(light, dark);
  // The margin the window does not fill is black.
  if (drawnWidth < 1270) {
    EXPECT_TRUE(testing::near(picture->at(1275, 400), testing::kBlack));
  }
  if (drawnHeight < 790) {
    EXPECT_TRUE(testing::near(picture->at(640, 795), testing::kBlack));
  }
  expectNothingLeft(helper);
}

TEST_F(Pictures, ACoveredWindowIsPicturedAsItIs) {
  HelperProcess helper(helperOptions());
  auto request = Json{{"cmd", "app-screenshot"}, {"pid", apps_.at("gtk3")}};
  // The uncovered picture is the reference for the covered one.
  auto uncovered = helper.request(request);
  ASSERT_EQ(uncovered["ok"], true) << uncovered.dump().substr(0, 300);
  Json covered;
  {
    // The cover exists only for the request inside this block and is destroyed at the closing
    // brace.
    ScreenCover cover;
    covered = helper.request(request);
  }
  ASSERT_EQ(covered["ok"], true) << covered.dump().substr(0, 300);
  auto before = testing::decodeJpeg(uncovered["image"]["data"]);
  auto during = testing::decodeJpeg(covered["image"]["data"]);
  ASSERT_TRUE(before && during);
  // Under 1% red means the window's own content was pictured, not the screen over it.
  EXPECT_LT(shareNear(*during, 1280, 800, testing::kRed), 0.01) << "the cover was pictured";
  // The black share may grow by at most 5 points, so the covered window was not pictured as a
  // blank rectangle.
  EXPECT_LT(shareNear(*during, 1280, 800, testing::kBlack), shareNear(*before, 1280, 800, testing::kBlack) + 0.05);
  // Small differences (a blinking caret, JPEG noise) only.
  EXPECT_LT(meanDifference(*before, *during), 6.0);
  expectNothingLeft(helper);
}

TEST_F(Pictures, CaptureShowsMousepadAndItsText) {
  const std::string text = "Pictured on a real desktop";
  HelperProcess helper(helperOptions());
  pid_t mousepad = apps_.at("mousepad");
  auto state = awaitAppState(helper, mousepad);
  auto area = findElement(state, "role", "AXTextArea");
  ASSERT_FALSE(area.is_null()) << state.dump().substr(0, 2000);
  ASSERT_EQ(bringToFront(helper, mousepad)["pid"], mousepad);
  // A capture before any text is selected, kept as a baseline image for comparison.
  auto empty = helper.request({{"cmd", "capture"}});
  ASSERT_TRUE(empty.contains("image")) << empty.dump().substr(0, 300);
  ASSERT_EQ(helper.request({{"cmd", "app-set-value"}, {"pid", mousepad}, {"snapshot", state["snapshot"]},
                            {"element", area["id"]}, {"value", text}})["ok"],
            true);
  // Ctrl+A selects all of the text just set, so the capture can report it as the selection.
  ASSERT_EQ(helper.request({{"cmd", "app-key"}, {"pid", mousepad}, {"key", "ctrl+a"}})["ok"], true);

  Json captured;
  // Polls up to 50 times, 20 ms apart, until the reported selection equals the text, since the
  // selection can show up after the key request returns.
  for (int attempt = 0; attempt < 50; ++attempt) {
    captured = helper.request({{"cmd", "capture"}});
    if (captured.value("selection", "") == text) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(captured["ok"], true);
  EXPECT_EQ(captured["app"], "Mousepad");
  EXPECT_EQ(captured["pid"], mousepad);
  EXPECT_EQ(captured["selection"], text);
  EXPECT_TRUE(captured.contains("title"));
  ASSERT_TRUE(captured.contains("image")) << captured.dump().substr(0, 300);
  auto picture = testing::decodeJpeg(captured["image"]["data"]);
  auto before = testing::decodeJpeg(empty["image"]["data"]);
  ASSERT_TRUE(picture && before);
  // The capture's longest side is expected to be at most 1400.
  EXPECT_LE(std::max(picture->width, picture->height), 1400);
  double aspect = captured["bounds"]["width"].get<double>() / captured["bounds"]["height"].get<double>();
  // The picture keeps the window bounds' aspect ratio to within 0.02. Bounds of 800x600 give
  // 1.333.
  EXPECT_NEAR(double(picture->width) / picture->height, aspect, 0.02);
  // The selected text changed the picture where it is drawn.
  ASSERT_EQ(picture->width, before->width);
  EXPECT_GT(meanDifference(*before, *picture), 0.5);
  // Empties the text area again so later tests find Mousepad as before; the reply is not checked.
  helper.request({{"cmd", "app-set-value"}, {"pid", mousepad}, {"snapshot", state["snapshot"]},
                  {"element", area["id"]}, {"value", ""}});
  expectNothingLeft(helper);
}

TEST_F(Pictures, AWindowClosedDuringTheCaptureFailsIt) {
  HelperProcess helper(helperOptions());
  GtkTestWindow window("Closing window");
  ASSERT_EQ(awaitAppState(helper, window.pid())["ok"], true);
  {
    // Covered, so the capture exposes it; it closes instead of repainting.
    ScreenCover cover;
    // The window is told to close on its next expose instead of repainting. "armed" confirms it
    // has received the instruction before the capture starts.
    window.send("close-on-expose");
    ASSERT_TRUE(window.waitFor("armed"));
    // Since the window closes instead of painting, the capture has no picture and fails with
    // capture_failed rather than returning a blank one.
    EXPECT_EQ(helper.request({{"cmd", "app-screenshot"}, {"pid", window.pid()}}),
              Json({{"ok", false}, {"error", "capture_failed"}}));
  }
  EXPECT_TRUE(window.waitFor("closed"));
  EXPECT_TRUE(window.exited(5s));
  expectNothingLeft(helper);
}

TEST_F(Pictures, PrivacyRefusesTheCapture) {
  HelperProcess helper(helperOptions());
  {
    // The window lives only in this block. Its capture succeeds but carries neither an image nor a
    // title, only the private_window reason.
    GtkTestWindow window("Notes - Private");
    ASSERT_EQ(awaitAppState(helper, window.pid())["ok"], true);
    ASSERT_EQ(bringToFront(helper, window.pid())["pid"], window.pid());
    auto captured = helper.request({{"cmd", "capture"}});
    EXPECT_EQ(captured["ok"], true) << captured.dump().substr(0, 300);
    EXPECT_EQ(captured["pid"], window.pid());
    EXPECT_EQ(captured["no_image"], "private_window");
    EXPECT_FALSE(captured.contains("image"));
    EXPECT_FALSE(captured.contains("title"));
  }
  pid_t mousepad = apps_.at("mousepad");
  ASSERT_EQ(bringToFront(helper, mousepad)["pid"], mousepad);
  // "mouse" blocks Mousepad even though it is only part of the name and differs in case, and the
  // upper-cased bundle id blocks it too. Either way, no image and no selection target are
  // returned.
  for (const Json& blocked : {Json{{"apps", {"mouse"}}}, Json{{"apps", {"ORG.XFCE.MOUSEPAD"}}}}) {
    auto captured = helper.request({{"cmd", "capture"}, {"blocked", blocked}});
    EXPECT_EQ(captured["ok"], true) << captured.dump().substr(0, 300);
    EXPECT_EQ(captured["no_image"], "blocked_app") << blocked;
    EXPECT_FALSE(captured.contains("image"));
    EXPECT_FALSE(captured.contains("selection_target"));
  }
  // Not blocked: the same application is pictured.
  EXPECT_TRUE(helper.request({{"cmd", "capture"}, {"blocked", {{"apps", {"Widget"}}}}}).contains("image"));
  expectNothingLeft(helper);
}

}  // namespace
}  // namespace orvik::test
