#pragma once
// Bringing a window to the front before input is injected: X11 delivers
// injected input to whatever has the focus or lies under the pointer, not to
// a chosen process. Uses the window manager's EWMH properties.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace orvik::linux_input {

// The window manager's active window; none without one.
std::optional<Window> activeWindow(Display* display);
// _NET_WM_PID of a top-level window.
std::optional<pid_t> windowPid(Display* display, Window window);
// The front-most managed top-level window of a process.
std::optional<Window> frontWindowOf(Display* display, pid_t pid);
// Asks the window manager to activate (raise, focus, un-minimize) the window
// and waits until it reports it active. False when that did not happen
// within `wait`.
bool activate(Display* display, Window window, std::chrono::milliseconds wait);

}  // namespace orvik::linux_input
