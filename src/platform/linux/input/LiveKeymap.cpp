#include "platform/linux/input/LiveKeymap.h"

#include <xcb/xcb.h>
// xcb's XKB header names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

namespace orvik::linux_input {

std::shared_ptr<LiveKeymap> LiveKeymap::open() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  std::shared_ptr<LiveKeymap> live(new LiveKeymap(connection));
  live->keymap_ = XkbKeymap::load(connection);
  if (!live->keymap_) return nullptr;
  // Changes arrive as events on this connection; current() looks for them.
  constexpr uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                              XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
  xcb_xkb_select_events_aux(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts, mapParts, &details);
  xcb_flush(connection);
  return live;
}

LiveKeymap::~LiveKeymap() { xcb_disconnect(connection_); }

std::shared_ptr<const XkbKeymap> LiveKeymap::current() {
  std::lock_guard lock(mutex_);
  // A round trip first, so that a change made before this call is seen.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  bool changed = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    changed = true;  // only XKB notifications are selected
    std::free(event);
  }
  if (changed || !keymap_) keymap_ = XkbKeymap::load(connection_);
  return keymap_;
}

}  // namespace orvik::linux_input
