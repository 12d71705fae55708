#include "Repaints.h"

#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace x11capture {
namespace {

using Clock = std::chrono::steady_clock;

// A repaint may come in several drawing requests: once all is repainted,
// wait until none touched the uncovered parts for this long. A window
// animating elsewhere does not hold the capture up; one animating in what was
// uncovered is taken after the settle limit.
constexpr auto kRepaintQuiet = std::chrono::milliseconds(50);
constexpr auto kSettleLimit = std::chrono::milliseconds(250);
constexpr auto kRepaintLimit = std::chrono::milliseconds(2000);
// Expose events follow the redirect at once; none by then means nothing was hidden.
constexpr auto kExposeGrace = std::chrono::milliseconds(5);

// Which parts of the window the redirect uncovered and which of those the
// application has repainted since, in cells of 8 by 8 pixels.
class Cells {
 public:
  Cells(int width, int height)
      : columns_((width + 7) / 8), rows_((height + 7) / 8), cells_(size_t(columns_) * size_t(rows_)) {}
  void exposed(int x, int y, int width, int height) { mark(x, y, width, height, kExposed); }
  // True when the repaint touched an uncovered part.
  bool painted(int x, int y, int width, int height) { return mark(x, y, width, height, kPainted); }
  bool anyExposed() const { return exposedCount_ > 0; }
  bool complete() const { return exposedCount_ > 0 && waiting_ == 0; }

 private:
  static constexpr unsigned char kExposed = 1, kPainted = 2;
  bool mark(int x, int y, int width, int height, unsigned char bit) {
    int left = std::max(0, x / 8), top = std::max(0, y / 8);
    int right = std::min(columns_, (x + width + 7) / 8), bottom = std::min(rows_, (y + height + 7) / 8);
    bool touchedExposed = false;
    for (int row = top; row < bottom; ++row) {
      for (int column = left; column < right; ++column) {
        unsigned char& cell = cells_[size_t(row) * size_t(columns_) + size_t(column)];
        unsigned char before = cell;
        // A repaint counts only for what was already uncovered.
        if (bit == kExposed || (cell & kExposed)) cell |= bit;
        touchedExposed |= (cell & kExposed) != 0;
        if (bit == kExposed && !(before & kExposed)) ++exposedCount_;
        bool wasWaiting = (before & kExposed) && !(before & kPainted);
        bool isWaiting = (cell & kExposed) && !(cell & kPainted);
        waiting_ += int(isWaiting) - int(wasWaiting);
      }
    }
    return touchedExposed;
  }
  int columns_, rows_;
  std::vector<unsigned char> cells_;
  int exposedCount_ = 0, waiting_ = 0;
};

}  // namespace

void awaitRepaints(Display* display, int damageEvent, int width, int height) {
  Cells cells(width, height);
  auto start = Clock::now(), last = start, completed = Clock::time_point::max();
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose) {
        cells.exposed(event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
      }
      if (event.type == damageEvent + XDamageNotify) {
        const auto& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
        if (cells.painted(area.x, area.y, area.width, area.height)) last = Clock::now();
      }
      if (event.type == DestroyNotify || event.type == UnmapNotify) return;
    }
    auto now = Clock::now();
    if (!cells.anyExposed() && now - start >= kExposeGrace) return;
    if (cells.complete() && completed == Clock::time_point::max()) completed = now;
    if (cells.complete() && (now - last >= kRepaintQuiet || now - completed >= kSettleLimit)) return;
    if (now - start >= kRepaintLimit) return;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, 5);
  }
}

}  // namespace x11capture
