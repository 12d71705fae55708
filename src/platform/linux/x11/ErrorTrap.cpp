#include "platform/linux/x11/ErrorTrap.h"

#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop::x11 {
namespace {

thread_local ErrorTrap* innermost = nullptr;

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost) {
  // A trap must catch even where the code that opened the display did not
  // install the handler; without it Xlib's default ends the process.
  initialise();
  innermost = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors of this stretch still in flight belong to this trap, not the outer one.
  XSync(display_, False);
  innermost = outer_;
}

bool ErrorTrap::failed() {
  XSync(display_, False);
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
