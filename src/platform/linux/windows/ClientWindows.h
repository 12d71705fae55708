#pragma once
// The window manager's client windows (EWMH): what the window list and the
// workspace read about each top-level window.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"

namespace orvik::linux_desktop {

struct ClientWindow {
  Window id = None;
  std::optional<pid_t> pid;  // _NET_WM_PID, else the X server's record of the client
  std::string instance;      // WM_CLASS
  std::string windowClass;
  std::optional<std::string> title;  // _NET_WM_NAME, else WM_NAME
  std::optional<platform::Rect> bounds;  // in root coordinates, without the frame
  bool viewable = false;  // mapped (and its ancestors mapped)
  bool hidden = false;    // minimized or on another desktop (_NET_WM_STATE_HIDDEN)
  int layer = 0;          // 0 normal, 3 kept above, 20 dock or panel
  bool desktop = false;   // the desktop window itself
};

// Client windows front to back (_NET_CLIENT_LIST_STACKING reversed). A window
// that vanishes while being read is left out.
std::vector<ClientWindow> clientWindows(Display* display);

// The active window (_NET_ACTIVE_WINDOW); none when no window is active.
std::optional<Window> activeWindow(Display* display);

// The active window with its owner's pid and WM_CLASS: one round trip while
// the active window stays the one last seen, two when it changed.
struct ActiveClient {
  Window id = None;
  std::optional<pid_t> pid;
  std::string instance;
  std::string windowClass;
};
std::optional<ActiveClient> activeClient(Display* display);

// The bounds of the top-level window of `pid` with this title and, among
// several, the size nearest to width x height: where the accessibility
// toolkit's idea of a window is on screen. None when no window matches.
std::optional<platform::Rect> windowBounds(Display* display, pid_t pid, const std::string& title, int width,
                                           int height);

// The client area of the top-level window of `pid` that accessibility
// describes by `reported`: toolkits that let the window manager decorate
// their windows (GTK 3) report the frame with its title bar, client-side
// decorated ones (GTK 4) the window without its shadow margins. Window
// numbers and pictures are of client windows, so a window's place is
// its client area. None when no window of the process matches.
std::optional<platform::Rect> clientArea(Display* display, pid_t pid, const platform::Rect& reported);

// The pid owning one window, as clientWindows reads it.
std::optional<pid_t> windowPid(Display* display, Window window);

}  // namespace orvik::linux_desktop
