#pragma once
// X protocol errors as values. Xlib reports errors to one process-wide
// handler whose default exits the process; ours records the error for the
// connection that caused it, and a trap collects those of one piece of work
// (a grab refused with BadAccess, a window that vanished mid-transfer).
#include <X11/Xlib.h>

namespace orvik::linux_input {

class XErrorTrap {
 public:
  // Installs the recording handler (once per process) and starts collecting
  // the errors of `display`.
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far; the first error
  // code since the trap started, 0 (Success) for none.
  int firstError();

  // Makes errors of connections without a trap harmless (they are dropped).
  static void installHandler();

 private:
  Display* display_;
};

}  // namespace orvik::linux_input
