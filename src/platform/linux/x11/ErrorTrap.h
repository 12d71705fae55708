#pragma once
// Catches the X protocol errors of one stretch of calls on this thread:
//
//   x11::ErrorTrap trap(display);
//   XGetWindowAttributes(display, window, &attributes);
//   if (trap.failed()) ...            // syncs, then tells whether an error came
//
// Errors are asynchronous: failed() waits until every request sent so far
// has been answered (XSync, unless the last call already waited for its
// reply) before answering. Errors outside any trap are ignored (never fatal). Traps nest:
// the innermost one of the thread gets the error.
#include <X11/Xlib.h>

namespace orvik::linux_desktop::x11 {

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether a request since the trap was set failed; the first error's code.
  bool failed();
  int errorCode() const { return code_; }

  // Installs the process-wide handler (x11::initialise does it).
  static void installHandler();

 private:
  static int handle(Display* display, XErrorEvent* event);

  Display* display_;
  ErrorTrap* outer_;
  int code_ = 0;
};

}  // namespace orvik::linux_desktop::x11
