/*
 * Captures one window into a uniquely named PNG in the temporary directory, then hands the file's
 * path to a conversion that yields JPEG bytes. png drives this: it builds the tool's arguments,
 * runs the tool through screencapture, and calls the conversion only if the tool succeeded. jpeg
 * and canvas are the two conversions, and both end in encode.
 */
#include "helper/screen/WindowPicturePng.h"

#include <algorithm>
#include <filesystem>

#include "platform/ChildProcesses.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "support/ExitCleanup.h"
#include "support/Uuid.h"

namespace orvik::WindowPicture {

std::vector<std::string> captureArguments(uint32_t windowNumber, const std::string& path) {
  // The window number is glued to its flag, so window 42 gives "-l42".
  return {"-x", "-o", "-r", "-t", "png", "-l" + std::to_string(windowNumber), path};
}

std::optional<std::string> png(uint32_t number, const Convert& convert) {
  std::filesystem::path path = std::filesystem::path(platform::get<platform::SystemInfo>().temporaryDirectory()) /
                               ("orvik-capture-" + support::uuidString() + ".png");
  std::optional<std::string> result;
  // The file goes whatever happens below, a throwing conversion or the
  // server leaving meanwhile included.
  auto removedOnExit = support::ExitCleanup::removeFileOnExit(path.string());
  // The destructor deletes the file on every return or exception out of png, and ignores errors
  // because the tool may never have written it. removedOnExit is declared first, so it outlives
  // this guard and covers a process ending before png returns.
  struct Remove {
    const std::filesystem::path& path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove{path};
  if (screencapture(captureArguments(number, path.string()))) result = convert(path.string());
  return result;
}

bool screencapture(const std::vector<std::string>& arguments) {
  auto& children = platform::get<platform::ChildProcesses>();
  support::ChildCommand child;
  child.path = children.screenCaptureToolPath();
  child.args = arguments;
  child.in = child.out = child.err = support::Stdio::Null;
  auto result = children.run(child, captureTimeout);
  // A failed launch, a kill after captureTimeout and any non-zero exit all count as no picture.
  return result.launched && !result.timedOut && result.exitStatus == 0;
}

std::optional<std::string> jpeg(const std::string& path) {
  auto& images = platform::get<platform::Images>();
  auto properties = images.properties(path);
  // Missing or zero dimensions leave nothing to size the thumbnail by.
  if (!properties || !properties->pixelWidth || !properties->pixelHeight) return std::nullopt;
  // Only shrinks. An 800 by 3000 picture gets a thumbnail side of 1400, while 600 by 400 keeps
  // 600.
  int64_t longest = std::max(*properties->pixelWidth, *properties->pixelHeight);
  auto thumbnail = images.thumbnail(path, static_cast<int>(std::min<int64_t>(longest, kCaptureLongestSide)));
  if (!thumbnail) return std::nullopt;
  return encode(*thumbnail);
}

Convert canvas(int canvasWidth, int canvasHeight, int drawnWidth, int drawnHeight) {
  // The sizes are captured by value, so the returned Convert stays usable after this call.
  return [=](const std::string& path) -> std::optional<std::string> {
    auto& images = platform::get<platform::Images>();
    auto image = images.decode(path);
    if (!image) return std::nullopt;
    auto drawn = images.canvas(*image, canvasWidth, canvasHeight, drawnWidth, drawnHeight);
    if (!drawn) return std::nullopt;
    return encode(*drawn);
  };
}

std::optional<std::string> encode(const platform::Image& image) {
  return platform::get<platform::Images>().encodeJpeg(image, kJpegQuality);
}

}  // namespace orvik::WindowPicture
