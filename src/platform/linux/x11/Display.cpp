/*
 * Owns one Xlib display per Connection. Construction prepares Xlib process-wide once, then opens
 * the display. Moves hand the pointer over, so only one object ever closes it.
 */
#include "platform/linux/x11/Display.h"

#include <mutex>

#include "platform/linux/x11/ErrorTrap.h"

namespace orvik::linux_desktop::x11 {

void initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    ErrorTrap::installHandler();
  });
}

Connection::Connection(const std::string& name) {
  initialise();
  display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

Connection::~Connection() {
  if (display_) XCloseDisplay(display_);
}

Connection::Connection(Connection&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closes the display this object held before taking the other's, so assigning over an open
    // connection does not leak it.
    if (display_) XCloseDisplay(display_);
    display_ = other.display_;
    other.display_ = nullptr;
  }
  return *this;
}

}  // namespace orvik::linux_desktop::x11
