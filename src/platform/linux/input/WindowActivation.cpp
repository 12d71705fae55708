#include "platform/linux/input/WindowActivation.h"

#include <X11/Xatom.h>

#include <thread>
#include <vector>

namespace orvik::linux_input {
namespace {

std::vector<unsigned long> cardinals(Display* display, Window window, const char* property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1 << 16, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

}  // namespace

std::optional<Window> activeWindow(Display* display) {
  auto values = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (values.empty() || values[0] == None) return std::nullopt;
  return values[0];
}

std::optional<pid_t> windowPid(Display* display, Window window) {
  auto values = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  return static_cast<pid_t>(values[0]);
}

std::optional<Window> frontWindowOf(Display* display, pid_t pid) {
  auto stacking = cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (windowPid(display, *it) == pid) return *it;
  }
  return std::nullopt;
}

bool activate(Display* display, Window window, std::chrono::milliseconds wait) {
  if (activeWindow(display) == window) return true;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = 2;  // from a pager: window managers obey it
  message.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (activeWindow(display) != window) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvik::linux_input
