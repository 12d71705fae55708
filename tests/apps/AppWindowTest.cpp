/*
 * Checks how an AppWindow maps between a fixed canvas and its screen frame, how it describes
 * itself as JSON, and how AppWindow::all and AppWindow::resolve pick windows from a simulated
 * desktop. The canvas tests build windows through windowWithFrame and need no desktop. The list
 * tests first load a desktop description into SimDesktopTest and then query it by process id.
 * Refusals are checked by their code string.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testlib/SimDesktopTest.h"
#include "helper/apps/AppWindow.h"
#include "helper/protocol/Refusal.h"

namespace orvik {
namespace {

using support::Json;

// Builds window number 1 with the given frame and neither title nor subrole, so only the frame
// affects the canvas results.
AppWindow windowWithFrame(platform::Rect frame) { return AppWindow{{}, 1, frame, std::nullopt, std::nullopt}; }

// The expected scales agree with the smaller of 1280/width and 800/height, capped at 1. 2560x1600
// gives 0.5 both ways, 1000x1000 gives min(1.28, 0.8) = 0.8, and 640x800 gives min(2, 1) = 1, so a
// window is never enlarged.
TEST(AppWindowCanvas, ScaleKeepsAspectRatio) {
  EXPECT_DOUBLE_EQ(windowWithFrame({0, 0, 2560, 1600}).scale(), 0.5);
  EXPECT_DOUBLE_EQ(windowWithFrame({0, 0, 1000, 1000}).scale(), 0.8);
  EXPECT_DOUBLE_EQ(windowWithFrame({0, 0, 640, 800}).scale(), 1.0);
}

// A canvas point maps to the frame origin plus the point divided by the scale. At scale 0.5, (640,
// 400) gives (100 + 1280, 50 + 800) = (1380, 850). At scale 0.8 the scaled square is 800 wide, so
// x = 900 lies outside it, while 799 gives 799 / 0.8 = 998.75. Negative and NaN coordinates map to
// nothing.
TEST(AppWindowCanvas, CanvasPointsMapIntoTheWindowOrNowhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    platform::Rect frame;
    double x, y;
    std::optional<platform::Point> expected;
  } cases[] = {
      {{100, 50, 2560, 1600}, 640, 400, platform::Point{1380, 850}},  // the centre
      {{100, 50, 2560, 1600}, 1279, 799, platform::Point{2658, 1648}},
      {{100, 50, 2560, 1600}, 0, 0, platform::Point{100, 50}},
      {{0, 0, 1000, 1000}, 900, 10, std::nullopt},  // the margin right of the scaled window
      {{0, 0, 1000, 1000}, 799, 799, platform::Point{998.75, 998.75}},
      {{0, 0, 1000, 1000}, -1, 10, std::nullopt},
      {{0, 0, 1000, 1000}, 10, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = windowWithFrame(c.frame).point(c.x, c.y);
    // The coordinates are streamed so a failing case names itself, and ASSERT ends the iteration
    // before an empty expectation could be dereferenced.
    ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.x << "," << c.y;
    if (p) {
      EXPECT_DOUBLE_EQ(p->x, c.expected->x);
      EXPECT_DOUBLE_EQ(p->y, c.expected->y);
    }
  }
}

// A screen rectangle maps the other way: it is offset by the frame origin and multiplied by the
// scale, so the square's own frame becomes (0, 0, 800, 800) at scale 0.8.
TEST(AppWindowCanvas, ScreenRectanglesMapToRoundedCanvasRectangles) {
  auto square = windowWithFrame({200, 100, 1000, 1000});
  EXPECT_EQ(square.canvasRect({200, 100, 1000, 1000}), (Json{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 800}}));
  // A 1280x800 frame at the origin has scale 1, so the next rectangle is only rounded, not scaled
  // or moved.
  auto unit = windowWithFrame({0, 0, 1280, 800});
  // Halves round away from zero; rectangles may reach outside the window.
  EXPECT_EQ(unit.canvasRect({-2.5, 2.5, 0.5, 1500}), (Json{{"x", -3}, {"y", 3}, {"width", 1}, {"height", 1500}}));
}

// Frame values are described as doubles and the id as an integer. Setting the title and resetting
// the subrole then flips which of the two keys is present.
TEST(AppWindowCanvas, DescriptionLeavesOutEmptyTitleButKeepsEmptySubrole) {
  AppWindow w{{}, 42, {1, 2, 3, 4}, std::string(), std::string()};
  EXPECT_EQ(w.described(), (Json{{"id", 42}, {"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}, {"subrole", ""}}));
  w.title = "Doc";
  w.subrole.reset();
  EXPECT_EQ(w.described()["title"], "Doc");
  EXPECT_FALSE(w.described().contains("subrole"));
}

class AppWindowListTest : public testing::SimDesktopTest {};

// Window 12 is listed second but is focused, so it moves to the front, and the size of two shows
// it does not also stay in its own place.
TEST_F(AppWindowListTest, FocusedWindowComesFirstAndOnlyOnce) {
  load(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [
    {"title": "One", "number": 11, "frame": [0, 0, 400, 300]},
    {"title": "Two", "number": 12, "frame": [500, 0, 400, 300], "focused": true}]}]})");
  auto windows = AppWindow::all(7);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].number, 12u);
  EXPECT_EQ(windows[0].title, "Two");
  EXPECT_EQ(windows[1].number, 11u);
}

TEST_F(AppWindowListTest, UnusableWindowsAreDropped) {
  load(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [
    {"title": "ok", "number": 1, "frame": [0, 0, 400, 300]},
    {"title": "minimised", "number": 2, "frame": [0, 0, 400, 300], "minimized": true},
    {"title": "flat", "number": 3, "frame": [0, 0, 0, 300]},
    {"title": "near", "number": 4, "frame": [10, 10, 400, 300], "window_server": {"bounds": [11, 9, 401, 299]}},
    {"title": "off", "number": 5, "frame": [600, 10, 400, 300], "window_server": {"bounds": [601.5, 10, 400, 300]}},
    {"title": "no number", "number": 6, "frame": [20, 20, 400, 300], "window_server": {"number": null}},
    {"title": "hidden", "number": 7, "frame": [30, 30, 400, 300], "on_screen": false}]}]})");
  std::vector<uint32_t> numbers;
  for (const auto& w : AppWindow::all(7)) numbers.push_back(w.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 4}));
  // The inner try checks the refusal code and rethrows, so EXPECT_THROW still sees the Refusal
  // type. A dropped window cannot be resolved by its number either.
  EXPECT_THROW(
      {
        try {
          AppWindow::resolve(7, 2);
        } catch (const Refusal& r) {
          EXPECT_EQ(r.code, "window_not_found");
          throw;
        }
      },
      Refusal);
}

// Without a number, resolve passes over the focused floating window 20 and takes the standard
// window 21, yet an explicit number still reaches 20. App 8 has only a dialog, which is returned
// because it has nothing standard; app 9 has no windows and is refused as no_window.
TEST_F(AppWindowListTest, ResolvePrefersTheFirstStandardWindow) {
  load(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [
    {"title": "Find", "number": 20, "subrole": "AXFloatingWindow", "frame": [0, 0, 200, 100], "focused": true},
    {"title": "Doc", "number": 21, "frame": [0, 200, 800, 600]}]},
    {"pid": 8, "name": "Panel only", "windows": [
    {"title": "Palette", "number": 30, "subrole": "AXDialog", "frame": [0, 0, 200, 100]}]},
    {"pid": 9, "name": "Windowless"}]})");
  EXPECT_EQ(AppWindow::resolve(7, std::nullopt).number, 21u);
  EXPECT_EQ(AppWindow::resolve(7, 20).number, 20u);
  EXPECT_EQ(AppWindow::resolve(8, std::nullopt).number, 30u);
  // Turns a call into the code of the Refusal it throws, or "none" when the call returns normally.
  auto refusal = [](auto call) -> std::string {
    try {
      call();
    } catch (const Refusal& r) {
      return r.code;
    }
    return "none";
  };
  EXPECT_EQ(refusal([] { AppWindow::resolve(9, std::nullopt); }), "no_window");
  EXPECT_EQ(refusal([] { AppWindow::resolve(7, 99); }), "window_not_found");
  // A number beyond 32 bits never matches, even when its low bits would.
  EXPECT_EQ(refusal([] { AppWindow::resolve(7, (int64_t{1} << 32) + 21); }), "window_not_found");
}

}  // namespace
}  // namespace orvik
