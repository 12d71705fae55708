#include "platform/linux/x11/ErrorTrap.h"

#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop::x11 {
namespace {

thread_local ErrorTrap* innermost = nullptr;

// Errors come in request order: once the last request sent has been
// answered (its reply or error read, as after any call that waits for a
// reply), every error of the stretch has reached the handler. Only requests
// still unanswered need the round trip of XSync.
void settle(Display* display) {
  if (LastKnownRequestProcessed(display) >= NextRequest(display) - 1) return;
  XSync(display, False);
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  // A trap must catch even where the code that opened the display did not
  // install the handler; without it Xlib's default ends the process.
  initialise();
  innermost = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors of this stretch still in flight belong to this trap, not the outer one.
  settle(display_);
  innermost = outer_;
}

bool ErrorTrap::failed() {
  settle(display_);
  return code_ != 0;
}

void ErrorTrap::installHandler() { XSetErrorHandler(&ErrorTrap::handle); }

int ErrorTrap::handle(Display* display, XErrorEvent* event) {
  for (ErrorTrap* trap = innermost; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->code_ == 0) trap->code_ = event->error_code;
      break;
    }
  }
  return 0;
}

}  // namespace orvik::linux_desktop::x11
