#pragma once
// Points this test process at the headless desktop its CTest fixture
// started ($ORVIK_DESKTOP_DIR/env.sh), and a window of our own on it that
// records the input it receives.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// Sets the desktop's environment (DISPLAY…) in this process; false when
// there is no desktop to join.
bool joinDesktop();

// Runs a command line to completion on the desktop; its standard output.
std::string shell(const std::string& command);

// A mapped top-level window of this process (with _NET_WM_PID) whose key,
// button and focus events are kept for the test to look at.
class ProbeWindow {
 public:
  ProbeWindow();
  ~ProbeWindow();
  Window window() const { return window_; }
  Display* display() const { return display_; }

  // Events received so far, after the server has sent everything pending.
  const std::vector<XEvent>& events();
  void clear() { events_.clear(); }
  // Waits up to `wait` for an event matching `wanted`.
  std::optional<XEvent> waitFor(const std::function<bool(const XEvent&)>& wanted,
                                std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  // Its top-left corner on the screen.
  std::pair<int, int> origin();

 private:
  Display* display_;
  Window window_;
  std::vector<XEvent> events_;
};

}  // namespace orvik::testing
