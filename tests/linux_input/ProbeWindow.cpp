/*
 * Holds test helpers for joining the headless desktop and running shell commands, and a probe
 * window that records the events it receives. ProbeWindow opens its own connection from DISPLAY,
 * so joinDesktop must have run first. Its constructor waits until the window manager has
 * reparented, mapped and listed the window, then drops those startup events. events() drains the
 * connection into events_, and waitFor rescans events_ from its start, so callers clear() first to
 * avoid matching older events.
 */
#include "ProbeWindow.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "testlib/LinuxDesktop.h"

namespace orvik::testing {

// With ORVIK_DESKTOP_DIR unset, success only means DISPLAY is set; otherwise the fixture's
// environment is loaded, and any exception from that gives false.
bool joinDesktop() {
  // Without a fixture's desktop, the one this process was started on.
  if (!std::getenv("ORVIK_DESKTOP_DIR")) return std::getenv("DISPLAY") != nullptr;
  try {
    test::loadDesktopEnvironment();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Only standard output is read, to the end of the stream, and the exit status is discarded; a
// failed popen gives an empty string.
std::string shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

ProbeWindow::ProbeWindow() : display_(XOpenDisplay(nullptr)) {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 300, 0, 0, 0xffffff);
  XSelectInput(display_, window_,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask |
                   EnterWindowMask | StructureNotifyMask);
  // Xlib takes format-32 property data as an array of long, hence the pid is widened to long.
  long pid = ::getpid();
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(display_, window_, "orvik probe");
  XMapWindow(display_, window_);
  // Placed for good once the window manager has framed it.
  waitFor([](const XEvent& e) { return e.type == ReparentNotify; }, std::chrono::seconds(5));
  // With no reparenting window manager the wait above just times out after 5 s; MapNotify is still
  // found if it arrived first, because waitFor scans every recorded event.
  waitFor([](const XEvent& e) { return e.type == MapNotify; });
  // Managed once the window manager lists it.
  auto listed = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST", False), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
      auto* windows = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || windows[i] == window_;
    }
    if (data) XFree(data);
    return found;
  };
  // Polls up to 500 times, 10 ms apart, about 5 s in all.
  for (int i = 0; i < 500 && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  events_.clear();
}

ProbeWindow::~ProbeWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

const std::vector<XEvent>& ProbeWindow::events() {
  // XSync makes the server handle our requests and send what they caused before the queue is
  // drained.
  XSync(display_, False);
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    events_.push_back(event);
  }
  return events_;
}

std::optional<XEvent> ProbeWindow::waitFor(const std::function<bool(const XEvent&)>& wanted,
                                           std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  size_t seen = 0;
  for (;;) {
    events();
    for (; seen < events_.size(); ++seen) {
      if (wanted(events_[seen])) return events_[seen];
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Sleeps at most 5 ms on the connection's socket so the loop does not spin; the next pass
    // drains and rescans whatever arrived.
    pollfd watched{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&watched, 1, 5);
  }
}

std::pair<int, int> ProbeWindow::origin() {
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y};
}

}  // namespace orvik::testing
