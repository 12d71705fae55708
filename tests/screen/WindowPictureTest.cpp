// Window pictures: the screen-capture run, the temporary file, the two
// conversions, and "app-screenshot".
#include <gtest/gtest.h>

#include "screen/Jpeg.h"
#include "testlib/SimDesktopTest.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/AppScreenshot.h"
#include "helper/screen/WindowPicturePng.h"

namespace orvik {
namespace {

using nlohmann::json;
using namespace orvik::testing;

// Each test loads a simulated desktop as JSON and then runs the real capture or screenshot code
// against it. The closing leftovers() checks expect the temporary PNG to be gone after the call,
// whether it succeeded or failed.
class WindowPictureTest : public SimDesktopTest {
 protected:
  // One application (pid 10) with one window of the given size (in points).
  void window(double width, double height, json screen = json::object()) {
    // Window number 300 is the id that capture() passes on. The frame origin 50,40 and the size
    // come back unchanged in the screenshot reply's window description.
    json app = {{"pid", 10}, {"name", "Editor"},
                {"windows", {{{"name", "w"}, {"title", "Doc"}, {"number", 300}, {"frame", {50, 40, width, height}}}}}};
    load(json{{"apps", {app}}, {"frontmost", 10}, {"screen", screen}}.dump());
  }
  // The default converter is the JPEG one. Tests pass their own converter to record whether
  // conversion was reached at all.
  std::optional<std::string> capture(const WindowPicture::Convert& convert = WindowPicture::jpeg) {
    return WindowPicture::png(300, convert);
  }
  // decodeJpeg takes base64 text, the form a reply carries in image data, so the raw bytes are
  // encoded first.
  static std::optional<DecodedJpeg> decode(const std::string& bytes) {
    return decodeJpeg(support::base64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  }
};

TEST_F(WindowPictureTest, RunsTheToolWithExactlySevenArguments) {
  window(400, 300);
  ASSERT_TRUE(capture());
  // A single capture must start the tool exactly once.
  auto runs = world().log("screen_capture");
  ASSERT_EQ(runs.size(), 1u);
  auto args = runs[0].detail["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 7u);
  // The last fixed argument carries window number 300. The seventh argument is the output path.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
            (std::vector<std::string>{"-x", "-o", "-r", "-t", "png", "-l300"}));
  auto file = std::filesystem::path(args[6]);
  EXPECT_EQ(file.parent_path(), temporary);
  EXPECT_TRUE(file.filename().string().starts_with("orvik-capture-"));
  // The file name is the prefix, then 36 characters, then ".png".
  EXPECT_EQ(file.filename().string().size(), std::string("orvik-capture-").size() + 36 + 4);
  EXPECT_TRUE(file.filename().string().ends_with(".png"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WindowPictureTest, FailedRunsGiveNothingAndLeaveNoFile) {
  // Each outcome gets its own world, and fresh() resets it before the next iteration.
  for (const char* outcome : {"no_file", "fail", "garbage", "launch_fail"}) {
    window(400, 300, {{"outcomes", {outcome}}});
    bool converted = false;
    auto result = capture([&](const std::string& path) {
      converted = true;
      return WindowPicture::jpeg(path);
    });
    EXPECT_FALSE(result) << outcome;
    // Only a clean exit is converted (and then fails on a missing or bad file).
    EXPECT_EQ(converted, std::string(outcome) == "garbage" || std::string(outcome) == "no_file") << outcome;
    EXPECT_TRUE(leftovers().empty()) << outcome;
    fresh();
  }
}

TEST_F(WindowPictureTest, HungToolIsKilledAndItsFileRemoved) {
  window(400, 300, {{"outcomes", {"hang"}}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(capture());
  // The hung tool must be killed well inside 8 seconds rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  auto done = world().log("child_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].detail["timed_out"], true);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WindowPictureTest, CaptureShrinksToFourteenHundredKeepingAspect) {
  struct Case {
    int pixelsWide, pixelsHigh, wantWide, wantHigh;
  } cases[] = {{3000, 1500, 1400, 700}, {800, 600, 800, 600}, {1000, 3000, 467, 1400}};
  for (const auto& c : cases) {
    // Pixel size is set apart from the 400×300 frame, so the captured image size can vary freely.
    window(400, 300, {{"windows", {{"w", {{"pixels", {c.pixelsWide, c.pixelsHigh}}}}}}});
    auto picture = decode(*capture());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.wantWide);
    EXPECT_EQ(picture->height, c.wantHigh);
    // The quadrant pattern survives the scaling.
    EXPECT_TRUE(near(picture->at(c.wantWide / 4, c.wantHigh / 4), kRed));
    EXPECT_TRUE(near(picture->at(3 * c.wantWide / 4, c.wantHigh / 4), kGreen));
    EXPECT_TRUE(near(picture->at(c.wantWide / 4, 3 * c.wantHigh / 4), kBlue));
    EXPECT_TRUE(near(picture->at(3 * c.wantWide / 4, 3 * c.wantHigh / 4), kWhite));
    fresh();
  }
}

TEST_F(WindowPictureTest, ScreenshotFillsTheCanvasOfAWideWindow) {
  // min(1280/2560, 800/1600) = 0.5, so the 2560×1600 window fills the 1280×800 canvas exactly.
  window(2560, 1600);
  auto reply = AppScreenshot::take(10, std::nullopt);
  EXPECT_EQ(reply["scale"], 0.5);
  EXPECT_EQ(reply["width"], 1280);
  EXPECT_EQ(reply["height"], 800);
  EXPECT_EQ(reply["window"], (json{{"id", 300}, {"x", 50.0}, {"y", 40.0}, {"width", 2560.0}, {"height", 1600.0},
                                   {"title", "Doc"}, {"subrole", "AXStandardWindow"}}));
  EXPECT_EQ(reply["image"]["media_type"], "image/jpeg");
  auto picture = decodeJpeg(reply["image"]["data"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1280);
  EXPECT_EQ(picture->height, 800);
  // Near the right edge the top quadrant is green and the bottom one white, so the image reaches
  // the last column.
  EXPECT_TRUE(near(picture->at(1270, 10), kGreen));
  EXPECT_TRUE(near(picture->at(1270, 790), kWhite));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WindowPictureTest, ScreenshotOfASquareWindowLeavesABlackBandOnTheRight) {
  // The scale is min(1280/1000, 800/1000) = 0.8, so the square covers columns 0–799 of the
  // 1280-wide canvas.
  window(1000, 1000, {{"scale", 2.0}});  // 2000 × 2000 pixels drawn into 800 × 800
  auto reply = AppScreenshot::take(10, 300);
  EXPECT_DOUBLE_EQ(reply["scale"].get<double>(), 0.8);
  auto picture = decodeJpeg(reply["image"]["data"]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1280);
  EXPECT_EQ(picture->height, 800);
  EXPECT_TRUE(near(picture->at(200, 200), kRed));
  EXPECT_TRUE(near(picture->at(600, 200), kGreen));
  EXPECT_TRUE(near(picture->at(200, 600), kBlue));
  EXPECT_TRUE(near(picture->at(790, 790), kWhite));
  // Columns from 800 on are padding. They are checked for black with a tolerance of 12 because
  // JPEG is lossy.
  for (int y : {0, 400, 799}) {
    for (int x : {810, 1000, 1279}) EXPECT_TRUE(near(picture->at(x, y), kBlack, 12)) << x << "," << y;
  }
}

TEST_F(WindowPictureTest, ScreenshotRefusals) {
  // Returns the thrown refusal code, or "none" when take returns normally.
  auto refusal = [&](pid_t pid, std::optional<int64_t> id) -> std::string {
    try {
      AppScreenshot::take(pid, id);
    } catch (const Refusal& refused) {
      return refused.code;
    }
    return "none";
  };
  // The app and window exist, so only the failed capture is left to refuse.
  window(400, 300, {{"outcomes", {"no_file"}}});
  EXPECT_EQ(refusal(10, std::nullopt), "capture_failed");
  EXPECT_EQ(refusal(11, std::nullopt), "app_not_running");
  // Pid 10 is running but has no window 999.
  EXPECT_EQ(refusal(10, 999), "window_not_found");
  control({{"cmd", "permissions"}, {"screen_recording", false}});
  EXPECT_EQ(refusal(10, std::nullopt), "screen_recording_denied");
  // Screen recording is still off here, so getting accessibility_denied shows that accessibility
  // is checked first.
  control({{"cmd", "permissions"}, {"accessibility", false}});
  EXPECT_EQ(refusal(10, std::nullopt), "accessibility_denied");
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace orvik
