/*
 * Reads the X desktop's client windows and its active window, with each window's owner pid, class,
 * title, bounds and state hints. clientWindows and activeClient pipeline xcb requests: they ask
 * about what the previous call saw on that display before awaiting the current list or active
 * window, keep those replies when the guess still holds, and otherwise discard them and ask again.
 * A per-display map under a mutex holds the guesses. windowBounds and clientArea build on
 * clientWindows to pick one window of a process by title and size or by a reported rectangle.
 */
#include "platform/linux/windows/ClientWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/linux/x11/ErrorTrap.h"
#include "platform/linux/x11/Properties.h"

namespace orvik::linux_desktop {
namespace {

// The client's pid as the X server knows it (for clients without _NET_WM_PID).
std::optional<pid_t> serverPid(Display* display, Window window) {
  int event = 0, error = 0;
  if (!XResQueryExtension(display, &event, &error)) return std::nullopt;
  // Asks only for the PID kind of identifier of the client that created this window.
  XResClientIdSpec client{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  // The trap catches X errors from the query, such as a window already gone, which then yield no
  // pid instead of an error.
  x11::ErrorTrap trap(display);
  if (XResQueryClientIds(display, 1, &client, &count, &values) != Success || trap.failed()) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
  }
  XResClientIdsDestroy(count, values);
  // A zero or negative pid from the server is treated as unknown.
  if (pid && *pid <= 0) pid.reset();
  return pid;
}

bool holds(const std::vector<unsigned long>& atoms, Atom wanted) {
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

}  // namespace

std::optional<pid_t> windowPid(Display* display, Window window) {
  // The window's own _NET_WM_PID is preferred; only a missing or non-positive value falls back to
  // the server's record.
  if (auto pid = x11::firstLong(display, window, x11::atom(display, "_NET_WM_PID"), XA_CARDINAL); pid && *pid > 0) {
    return static_cast<pid_t>(*pid);
  }
  return serverPid(display, window);
}

std::optional<Window> activeWindow(Display* display) {
  auto active =
      x11::firstLong(display, DefaultRootWindow(display), x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // A property holding None (0) means no window is active.
  if (!active || *active == None) return std::nullopt;
  return static_cast<Window>(*active);
}

namespace {

// Every request about one window, sent before any reply is awaited.
struct WindowAsks {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t place;
  xcb_get_property_cookie_t pid, names, netName, name, state, type;
};

// Replies not wanted after all (the window list changed under the guess).
void discard(xcb_connection_t* connection, const WindowAsks& a) {
  // Each reply is dropped so it is not kept queued on the connection, since nothing will read it.
  for (unsigned int sequence : {a.attributes.sequence, a.geometry.sequence, a.place.sequence, a.pid.sequence,
                                a.names.sequence, a.netName.sequence, a.name.sequence, a.state.sequence,
                                a.type.sequence}) {
    xcb_discard_reply(connection, sequence);
  }
}

template <typename Reply>
struct Owned {
  Reply* reply = nullptr;
  ~Owned() { std::free(reply); }
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

// The reply, or none when the request failed (the window went away).
template <typename Reply, typename Cookie>
Owned<Reply> take(Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* connection,
                  Cookie cookie) {
  // When the request failed, the error is freed here and the null reply alone reports the failure.
  xcb_generic_error_t* error = nullptr;
  Owned<Reply> owned{read(connection, cookie, &error)};
  std::free(error);
  return owned;
}

xcb_get_property_cookie_t ask(xcb_connection_t* connection, Window window, Atom property, Atom type) {
  // Reads from offset 0 up to 1<<20 32-bit units without deleting the property; a property of
  // another type than the one asked comes back with no value.
  return xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                          static_cast<xcb_atom_t>(type), 0, 1 << 20);
}

std::optional<std::vector<unsigned long>> longsIn(const Owned<xcb_get_property_reply_t>& reply) {
  // Only format-32 data is read as numbers; the value length is in bytes, so 12 bytes give 3
  // values.
  if (!reply || reply->type == XCB_NONE || reply->format != 32) return std::nullopt;
  auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
  return std::vector<unsigned long>(values, values + xcb_get_property_value_length(reply.reply) / 4);
}

std::optional<std::string> textIn(const Owned<xcb_get_property_reply_t>& reply) {
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  return x11::textOf(reply->type, reply->format, static_cast<const unsigned char*>(xcb_get_property_value(reply.reply)),
                     size_t(xcb_get_property_value_length(reply.reply)));
}

std::optional<pid_t> pidIn(const Owned<xcb_get_property_reply_t>& reply) {
  auto values = longsIn(reply);
  // A missing, empty or zero pid counts as unknown, which leaves clientWindows and activeClient to
  // ask the server's record.
  if (!values || values->empty() || values->front() == 0) return std::nullopt;
  return static_cast<pid_t>(values->front());
}

std::optional<std::pair<std::string, std::string>> classIn(const Owned<xcb_get_property_reply_t>& reply) {
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  return x11::windowClassOf(reply->format, static_cast<const unsigned char*>(xcb_get_property_value(reply.reply)),
                            size_t(xcb_get_property_value_length(reply.reply)));
}

// What each display's last look saw: the windows listed, front to back, and
// the active one. The next look asks about them together with the list (or
// the active window) itself, so that, unchanged (the usual case), it costs
// one round trip, not two.
struct LastSeen {
  // Front to back, the reverse of _NET_CLIENT_LIST_STACKING.
  std::vector<Window> listed;
  Window active = None;
};

std::mutex seenMutex;
std::map<Display*, LastSeen> seen;

LastSeen lastSeen(Display* display) {
  std::lock_guard lock(seenMutex);
  // operator[] creates an empty entry on a display's first call, so that first look guesses an
  // empty list and None.
  return seen[display];
}

// A null pointer leaves that part unchanged, so clientWindows and activeClient each update only
// their own guess.
void remember(Display* display, const std::vector<Window>* listed, const Window* active) {
  std::lock_guard lock(seenMutex);
  LastSeen& last = seen[display];
  if (listed) last.listed = *listed;
  if (active) last.active = *active;
}

}  // namespace

std::vector<ClientWindow> clientWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  const Atom pidAtom = x11::atom(display, "_NET_WM_PID");
  const Atom state = x11::atom(display, "_NET_WM_STATE");
  const Atom hidden = x11::atom(display, "_NET_WM_STATE_HIDDEN");
  const Atom above = x11::atom(display, "_NET_WM_STATE_ABOVE");
  const Atom type = x11::atom(display, "_NET_WM_WINDOW_TYPE");
  const Atom dock = x11::atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
  const Atom desktopType = x11::atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom netName = x11::atom(display, "_NET_WM_NAME");

  // All windows' requests go out together: one round trip for the list,
  // not eight per window. Their errors come back with the replies.
  xcb_connection_t* connection = XGetXCBConnection(display);
  auto askAll = [&](const std::vector<Window>& ids) {
    std::vector<WindowAsks> asks;
    asks.reserve(ids.size());
    for (Window id : ids) {
      auto window = static_cast<xcb_window_t>(id);
      asks.push_back({xcb_get_window_attributes(connection, window), xcb_get_geometry(connection, window),
                      xcb_translate_coordinates(connection, window, static_cast<xcb_window_t>(root), 0, 0),
                      ask(connection, id, pidAtom, XA_CARDINAL), ask(connection, id, XA_WM_CLASS, XA_STRING),
                      ask(connection, id, netName, AnyPropertyType), ask(connection, id, XA_WM_NAME, AnyPropertyType),
                      ask(connection, id, state, XA_ATOM), ask(connection, id, type, XA_ATOM)});
    }
    return asks;
  };
  // The previous list is asked about before the current list's reply is awaited; if the list is
  // unchanged every reply is used as it stands.
  std::vector<Window> ids = lastSeen(display).listed;
  auto stackingAsk = ask(connection, root, x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  std::vector<WindowAsks> asks = askAll(ids);
  auto stacking = longsIn(take(xcb_get_property_reply, connection, stackingAsk));
  std::vector<Window> listed;
  // The property lists windows bottom to top, so [A, B, C] becomes [C, B, A].
  if (stacking) listed.assign(stacking->rbegin(), stacking->rend());
  // On a changed list every pending reply is discarded and the new list is asked for, which costs
  // a second round trip.
  if (listed != ids) {
    for (const WindowAsks& a : asks) discard(connection, a);
    ids = listed;
    asks = askAll(ids);
  }
  // Remembered even when the property is missing (an empty list), so the next call sends no
  // per-window requests.
  remember(display, &ids, nullptr);
  if (!stacking) return {};

  std::vector<ClientWindow> windows;
  windows.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const WindowAsks& a = asks[i];
    // Every reply is taken before the skip below, so each cookie is consumed even for a window
    // whose attributes or geometry failed.
    auto attributes = take(xcb_get_window_attributes_reply, connection, a.attributes);
    auto geometry = take(xcb_get_geometry_reply, connection, a.geometry);
    auto place = take(xcb_translate_coordinates_reply, connection, a.place);
    auto pid = take(xcb_get_property_reply, connection, a.pid);
    auto names = take(xcb_get_property_reply, connection, a.names);
    auto titleNet = take(xcb_get_property_reply, connection, a.netName);
    auto title = take(xcb_get_property_reply, connection, a.name);
    auto states = take(xcb_get_property_reply, connection, a.state);
    auto types = take(xcb_get_property_reply, connection, a.type);
    if (!attributes || !geometry) continue;
    ClientWindow window;
    window.id = ids[i];
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // Position is root-relative from the translation, size from the geometry; a failed translation
    // leaves the window without bounds.
    if (place) {
      window.bounds =
          platform::Rect{double(place->dst_x), double(place->dst_y), double(geometry->width), double(geometry->height)};
    }
    window.pid = pidIn(pid);
    if (auto both = classIn(names)) std::tie(window.instance, window.windowClass) = *both;
    window.title = textIn(titleNet);
    // _NET_WM_NAME is preferred; WM_NAME is read only when it gives no text.
    if (!window.title) window.title = textIn(title);
    auto stateList = longsIn(states).value_or(std::vector<unsigned long>{});
    auto typeList = longsIn(types).value_or(std::vector<unsigned long>{});
    window.hidden = holds(stateList, hidden);
    window.desktop = holds(typeList, desktopType);
    // Docks get layer 20, windows in the above state 3, all others 0; a dock in the above state
    // stays at 20.
    window.layer = holds(typeList, dock) ? 20 : holds(stateList, above) ? 3 : 0;
    windows.push_back(std::move(window));
  }
  // Clients that do not say their pid: the X server's record, one by one.
  for (auto& window : windows) {
    // Done after all replies are taken, since serverPid sends its own blocking request through
    // Xlib.
    if (!window.pid) window.pid = serverPid(display, window.id);
  }
  return windows;
}

std::optional<ActiveClient> activeClient(Display* display) {
  Window guess = lastSeen(display).active;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const Atom pidAtom = x11::atom(display, "_NET_WM_PID");
  // The owner's pid and class, asked of the window guessed or found active.
  struct OwnerAsks {
    xcb_get_property_cookie_t pid{}, names{};
    bool sent = false;
  } owner;
  auto askOwner = [&](Window window) {
    owner = {ask(connection, window, pidAtom, XA_CARDINAL), ask(connection, window, XA_WM_CLASS, XA_STRING), true};
  };
  auto activeAsk = ask(connection, DefaultRootWindow(display), x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  // The guessed window's owner is asked before the active window's reply is awaited, so a correct
  // guess costs one round trip.
  if (guess != None) askOwner(guess);
  auto active = longsIn(take(xcb_get_property_reply, connection, activeAsk));
  Window id = active && !active->empty() ? static_cast<Window>(active->front()) : None;
  // A wrong guess has its two replies discarded; the owner is then asked again about the window
  // actually active.
  if (owner.sent && id != guess) {
    xcb_discard_reply(connection, owner.pid.sequence);
    xcb_discard_reply(connection, owner.names.sequence);
    owner.sent = false;
  }
  // Remembered before the None check, so a desktop with no active window leads the next call to
  // send no owner requests.
  remember(display, nullptr, &id);
  if (id == None) return std::nullopt;
  if (!owner.sent) askOwner(id);
  ActiveClient client;
  client.id = id;
  auto pid = take(xcb_get_property_reply, connection, owner.pid);
  auto names = take(xcb_get_property_reply, connection, owner.names);
  client.pid = pidIn(pid);
  if (auto both = classIn(names)) std::tie(client.instance, client.windowClass) = *both;
  // Clients without _NET_WM_PID fall back to the server's record, one extra round trip.
  if (!client.pid) client.pid = serverPid(display, id);
  return client;
}

std::optional<platform::Rect> windowBounds(Display* display, pid_t pid, const std::string& title, int width,
                                           int height) {
  std::optional<platform::Rect> best;
  double bestDistance = 0;
  for (const auto& window : clientWindows(display)) {
    // Only windows with that pid, bounds and exactly that title count. Asked for 800x600, a
    // 802x598 window scores 4 and beats an 820x600 one at 20; on a tie the earlier window in
    // front-to-back order stays.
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
  // Rectangles within one pixel on each edge and size are taken as the same.
  auto near = [](double a, double b) { return std::abs(a - b) <= 1.0; };
  auto same = [&](const platform::Rect& a) {
    return near(a.x, reported.x) && near(a.y, reported.y) && near(a.width, reported.width) &&
           near(a.height, reported.height);
  };
  // Invisible margins of client-side decorations (shadows) are this wide at most.
  constexpr double kMargin = 64;
  const Atom frameExtents = x11::atom(display, "_NET_FRAME_EXTENTS");
  std::optional<platform::Rect> inside;
  // This runs for every read of a window's place: the window list is one
  // round trip, and only the process's own windows are asked more.
  for (const auto& window : clientWindows(display)) {
    if (window.pid != pid || !window.viewable || !window.bounds) continue;
    const platform::Rect& client = *window.bounds;
    // An exact match on any of the process's viewable windows returns at once, even after an
    // inside candidate was found.
    if (same(client)) return client;
    auto extents = x11::longs(display, window.id, frameExtents, XA_CARDINAL);
    if (extents && extents->size() == 4) {
      double left = double((*extents)[0]), right = double((*extents)[1]), top = double((*extents)[2]),
             bottom = double((*extents)[3]);
      // Extents are left, right, top, bottom. A client at (100,130) sized 800x600 with extents
      // 0,0,30,0 grows to (100,100) 800x630; if that equals the reported rectangle, the reported
      // one included the frame and the client's rectangle is returned.
      if (same({client.x - left, client.y - top, client.width + left + right, client.height + top + bottom})) {
        return client;
      }
    }
    // Otherwise the reported rectangle must lie inside the client and be smaller by at most 2 *
    // kMargin = 128 in width and height; the first such window front to back is kept as the answer
    // unless a later window matches exactly.
    bool within = reported.x >= client.x && reported.y >= client.y && reported.maxX() <= client.maxX() &&
                  reported.maxY() <= client.maxY() && client.width - reported.width <= 2 * kMargin &&
                  client.height - reported.height <= 2 * kMargin;
    if (within && !inside) inside = client;
  }
  return inside;
}

}  // namespace orvik::linux_desktop
