#include "platform/linux/windows/ClientWindows.h"

#include <cmath>
#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/x11/ErrorTrap.h"
#include "platform/linux/x11/Properties.h"

namespace orvik::linux_desktop {
namespace {

// The client's pid as the X server knows it (for clients without _NET_WM_PID).
std::optional<pid_t> serverPid(Display* display, Window window) {
  int event = 0, error = 0;
  if (!XResQueryExtension(display, &event, &error)) return std::nullopt;
  XResClientIdSpec client{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  x11::ErrorTrap trap(display);
  if (XResQueryClientIds(display, 1, &client, &count, &values) != Success || trap.failed()) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
  }
  XResClientIdsDestroy(count, values);
  if (pid && *pid <= 0) pid.reset();
  return pid;
}

bool holds(const std::vector<unsigned long>& atoms, Atom wanted) {
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

}  // namespace

std::optional<pid_t> windowPid(Display* display, Window window) {
  if (auto pid = x11::firstLong(display, window, x11::atom(display, "_NET_WM_PID"), XA_CARDINAL); pid && *pid > 0) {
    return static_cast<pid_t>(*pid);
  }
  return serverPid(display, window);
}

std::optional<Window> activeWindow(Display* display) {
  auto active = x11::firstLong(display, DefaultRootWindow(display), x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!active || *active == None) return std::nullopt;
  return static_cast<Window>(*active);
}

std::vector<ClientWindow> clientWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  auto stacking = x11::longs(display, root, x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (!stacking) return {};
  const Atom state = x11::atom(display, "_NET_WM_STATE");
  const Atom hidden = x11::atom(display, "_NET_WM_STATE_HIDDEN");
  const Atom above = x11::atom(display, "_NET_WM_STATE_ABOVE");
  const Atom type = x11::atom(display, "_NET_WM_WINDOW_TYPE");
  const Atom dock = x11::atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
  const Atom desktopType = x11::atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom netName = x11::atom(display, "_NET_WM_NAME");

  std::vector<ClientWindow> windows;
  windows.reserve(stacking->size());
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
    ClientWindow window;
    window.id = static_cast<Window>(*it);
    XWindowAttributes attributes;
    {
      x11::ErrorTrap trap(display);
      if (!XGetWindowAttributes(display, window.id, &attributes) || trap.failed()) continue;
    }
    window.viewable = attributes.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = None;
    {
      x11::ErrorTrap trap(display);
      if (XTranslateCoordinates(display, window.id, root, 0, 0, &x, &y, &child) && !trap.failed()) {
        window.bounds = platform::Rect{double(x), double(y), double(attributes.width), double(attributes.height)};
      }
    }
    window.pid = windowPid(display, window.id);
    if (auto names = x11::windowClass(display, window.id)) {
      window.instance = names->first;
      window.windowClass = names->second;
    }
    window.title = x11::text(display, window.id, netName);
    if (!window.title) window.title = x11::text(display, window.id, XA_WM_NAME);
    auto states = x11::longs(display, window.id, state, XA_ATOM).value_or(std::vector<unsigned long>{});
    auto types = x11::longs(display, window.id, type, XA_ATOM).value_or(std::vector<unsigned long>{});
    window.hidden = holds(states, hidden);
    window.desktop = holds(types, desktopType);
    window.layer = holds(types, dock) ? 20 : holds(states, above) ? 3 : 0;
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<platform::Rect> windowBounds(Display* display, pid_t pid, const std::string& title, int width,
                                           int height) {
  std::optional<platform::Rect> best;
  double bestDistance = 0;
  for (const auto& window : clientWindows(display)) {
    if (window.pid != pid || !window.bounds || window.title != title) continue;
    double distance = std::abs(window.bounds->width - width) + std::abs(window.bounds->height - height);
    if (!best || distance < bestDistance) {
      best = window.bounds;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<platform::Rect> clientArea(Display* display, pid_t pid, const platform::Rect& reported) {
  auto near = [](double a, double b) { return std::abs(a - b) <= 1.0; };
  auto same = [&](const platform::Rect& a) {
    return near(a.x, reported.x) && near(a.y, reported.y) && near(a.width, reported.width) &&
           near(a.height, reported.height);
  };
  // Invisible margins of client-side decorations (shadows) are this wide at most.
  constexpr double kMargin = 64;
  Window root = DefaultRootWindow(display);
  auto stacking = x11::longs(display, root, x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (!stacking) return std::nullopt;
  const Atom frameExtents = x11::atom(display, "_NET_FRAME_EXTENTS");
  std::optional<platform::Rect> inside;
  // Few round trips: this runs for every read of a window's place.
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
    auto id = static_cast<Window>(*it);
    if (windowPid(display, id) != pid) continue;
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = None;
    {
      x11::ErrorTrap trap(display);
      if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable ||
          !XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child) || trap.failed()) {
        continue;
      }
    }
    platform::Rect client{double(x), double(y), double(attributes.width), double(attributes.height)};
    if (same(client)) return client;
    auto extents = x11::longs(display, id, frameExtents, XA_CARDINAL);
    if (extents && extents->size() == 4) {
      double left = double((*extents)[0]), right = double((*extents)[1]), top = double((*extents)[2]),
             bottom = double((*extents)[3]);
      if (same({client.x - left, client.y - top, client.width + left + right, client.height + top + bottom})) {
        return client;
      }
    }
    bool within = reported.x >= client.x && reported.y >= client.y && reported.maxX() <= client.maxX() &&
                  reported.maxY() <= client.maxY() && client.width - reported.width <= 2 * kMargin &&
                  client.height - reported.height <= 2 * kMargin;
    if (within && !inside) inside = client;
  }
  return inside;
}

}  // namespace orvik::linux_desktop
