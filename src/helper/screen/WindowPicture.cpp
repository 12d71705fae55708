/*
 * Finds the window-server number of one application's window by matching its accessibility frame
 * against the on-screen window list, within a tolerance on position and size.
 */
#include "helper/screen/WindowPicture.h"

#include <cmath>

#include "platform/Platform.h"

namespace orvik::WindowPicture {
namespace {

bool near(double a, double b) { return std::fabs(a - b) <= kWindowMatchTolerance; }

}  // namespace

std::optional<uint32_t> windowNumber(pid_t pid, const platform::Rect& frame) {
  for (const auto& entry : platform::get<platform::WindowServer>().onScreenWindows()) {
    if (!entry.ownerPid || *entry.ownerPid != pid || !entry.bounds || !entry.number) continue;
    const auto& b = *entry.bounds;
    if (near(b.minX(), frame.minX()) && near(b.minY(), frame.minY()) && near(b.maxX() - b.minX(), frame.maxX() - frame.minX()) &&
        near(b.maxY() - b.minY(), frame.maxY() - frame.minY())) {
      // The first matching entry in list order wins. With a tolerance of 1, a frame at x 10 with
      // width 300 matches bounds at x 10.5 with width 300.8.
      return entry.number;
    }
  }
  return std::nullopt;
}

}  // namespace orvik::WindowPicture
