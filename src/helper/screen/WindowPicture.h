#pragma once
// Pictures of windows, and the window-server number that ties an
// accessibility window to its entry in the on-screen window list.
#include <cstdint>
#include <optional>

#include "platform/Geometry.h"
#include "platform/WindowServer.h"

namespace orvik::WindowPicture {

// Accessibility frames and window-server bounds may disagree by rounding.
inline constexpr double kWindowMatchTolerance = 1.0;

// The number of `pid`'s on-screen window whose bounds are within 1 point of
// `frame` on minimum x, minimum y, width and height; entries missing a
// number, owner or bounds are skipped. Any thread.
std::optional<uint32_t> windowNumber(pid_t pid, const platform::Rect& frame);

}  // namespace orvik::WindowPicture
