#include "platform/linux/input/XErrorTrap.h"

#include <map>
#include <mutex>

namespace orvik::linux_input {
namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

// Display → first error code since its trap started.
std::map<Display*, int>& trapped() {
  static std::map<Display*, int> table;
  return table;
}

int record(Display* display, XErrorEvent* error) {
  std::lock_guard guard(lock());
  auto it = trapped().find(display);
  if (it != trapped().end() && it->second == Success) it->second = error->error_code;
  return 0;
}

}  // namespace

void XErrorTrap::installHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record); });
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  installHandler();
  XSync(display_, False);  // errors of earlier work are not ours
  std::lock_guard guard(lock());
  trapped()[display_] = Success;
}

XErrorTrap::~XErrorTrap() {
  std::lock_guard guard(lock());
  trapped().erase(display_);
}

int XErrorTrap::firstError() {
  XSync(display_, False);
  std::lock_guard guard(lock());
  return trapped()[display_];
}

}  // namespace orvik::linux_input
