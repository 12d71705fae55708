#include "helper/screen/AppScreenshot.h"

#include <algorithm>
#include <cmath>

#include "helper/apps/AppWindow.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/WindowPicturePng.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/Base64.h"

namespace orvik::AppScreenshot {
namespace {

constexpr double kCanvasWidth = 1280;
constexpr double kCanvasHeight = 800;

std::span<const uint8_t> bytesOf(const std::string& data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

}  // namespace

support::Json take(pid_t pid, std::optional<int64_t> window) {
  auto app = platform::get<platform::Workspace>().runningApplication(pid);
  if (!app || app->isTerminated()) throw Refusal{"app_not_running"};
  auto& permissions = platform::get<platform::Permissions>();
  if (!permissions.accessibilityTrusted()) throw Refusal{"accessibility_denied"};
  auto w = AppWindow::resolve(pid, window);
  if (!permissions.screenCaptureAccess()) throw Refusal{"screen_recording_denied"};
  double scale = std::min(kCanvasWidth / w.frame.width, kCanvasHeight / w.frame.height);
  // std::lround rounds halves away from zero.
  int drawnWidth = static_cast<int>(std::lround(w.frame.width * scale));
  int drawnHeight = static_cast<int>(std::lround(w.frame.height * scale));
  auto data = WindowPicture::png(
      w.number, WindowPicture::canvas(int(kCanvasWidth), int(kCanvasHeight), drawnWidth, drawnHeight));
  if (!data) throw Refusal{"capture_failed"};
  return {{"ok", true},
          {"image", {{"media_type", "image/jpeg"}, {"data", support::base64Encode(bytesOf(*data))}}},
          {"width", 1280},
          {"height", 800},
          {"window", w.described()},
          {"scale", scale}};
}

}  // namespace orvik::AppScreenshot
