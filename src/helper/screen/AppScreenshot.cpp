/*
 * Builds the "app-screenshot" reply. It checks, in order, that the application runs, that
 * accessibility is trusted, that the window resolves and that screen capture is allowed. It then
 * draws the window's frame at its scale into the fixed canvas and returns the picture
 * base64-encoded, with the window and scale.
 */
#include "helper/screen/AppScreenshot.h"

#include "helper/apps/AppWindow.h"
#include "helper/apps/Canvas.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/WindowPicturePng.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/Base64.h"
#include "support/IntegerConversion.h"

namespace orvik::AppScreenshot {
namespace {

constexpr int kCanvasWidth = static_cast<int>(Canvas::size.width);
constexpr int kCanvasHeight = static_cast<int>(Canvas::size.height);

// Views the string's bytes in place for base64Encode; the span is only valid while the string
// lives.
std::span<const uint8_t> bytesOf(const std::string& data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

}  // namespace

support::Json take(pid_t pid, std::optional<int64_t> window) {
  auto app = platform::get<platform::Workspace>().runningApplication(pid);
  if (!app || app->isTerminated()) throw Refusal{"app_not_running"};
  auto& permissions = platform::get<platform::Permissions>();
  if (!permissions.accessibilityTrusted()) throw Refusal{"accessibility_denied"};
  // The window is resolved before the screen-capture check, so a window refusal is answered
  // instead of "screen_recording_denied" when both apply.
  auto w = AppWindow::resolve(pid, window);
  if (!permissions.screenCaptureAccess()) throw Refusal{"screen_recording_denied"};
  double scale = w.scale();
  // Drawn size in pixels: for example, an 800×600 frame at scale 2 gives 1600×1200; when
  // roundedInteger gives none, the request refuses with "capture_failed".
  auto drawnWidth = support::roundedInteger<int>(w.frame.width * scale);
  auto drawnHeight = support::roundedInteger<int>(w.frame.height * scale);
  if (!drawnWidth || !drawnHeight) throw Refusal{"capture_failed"};
  auto data = WindowPicture::png(
      w.number, WindowPicture::canvas(kCanvasWidth, kCanvasHeight, *drawnWidth, *drawnHeight));
  if (!data) throw Refusal{"capture_failed"};
  return {{"ok", true},
          {"image", {{"media_type", "image/jpeg"}, {"data", support::base64Encode(bytesOf(*data))}}},
          {"width", kCanvasWidth},
          {"height", kCanvasHeight},
          {"window", w.described()},
          {"scale", scale}};
}

}  // namespace orvik::AppScreenshot
