#pragma once
// "app-screenshot": one window of an application scaled into the 1280 × 800
// canvas, as JPEG.
#include <cstdint>
#include <optional>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::AppScreenshot {

// Request queue. Returns {"ok": true, "image", "width": 1280, "height": 800,
// "window", "scale"} or throws Refusal: "app_not_running",
// "accessibility_denied", the window refusals, "screen_recording_denied",
// "capture_failed".
support::Json take(pid_t pid, std::optional<int64_t> window);

}  // namespace orvik::AppScreenshot
