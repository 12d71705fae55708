#pragma once
// One Xlib connection, owned: each service (or each thread that waits for
// events) opens its own, so that a blocking read on one never stalls another.
//
//   x11::Connection x;                    // $DISPLAY
//   if (!x) return;                       // no X server
//   Atom active = x11::atom(x.get(), "_NET_ACTIVE_WINDOW");
//
// The first connection makes Xlib thread-safe (XInitThreads) and replaces
// Xlib's default error handler, which would end the process on any protocol
// error (a window that vanished between two calls), with one that reports to
// the ErrorTrap of the calling thread.
#include <X11/Xlib.h>

#include <string>

namespace orvik::linux_desktop::x11 {

class Connection {
 public:
  // Opens `name`, or $DISPLAY when empty. Check with operator bool.
  explicit Connection(const std::string& name = {});
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

 private:
  Display* display_ = nullptr;
};

// Makes Xlib thread-safe and installs the error handler; idempotent, and done
// by the first Connection. Call it before any other Xlib use (GTK, GIO).
void initialise();

}  // namespace orvik::linux_desktop::x11
