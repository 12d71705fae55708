#pragma once
// "app-screenshot": one window of an application scaled into the canvas
// (helper/apps/Canvas.h), as JPEG.
#include <cstdint>
#include <optional>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::AppScreenshot {

// Request queue. Returns {"ok": true, "image", "width" and "height" of the
// canvas, "window", "scale"} or throws Refusal: "app_not_running",
// "accessibility_denied", the window refusals, "screen_recording_denied",
// "capture_failed".
support::Json take(pid_t pid, std::optional<int64_t> window);

}  // namespace orvik::AppScreenshot
