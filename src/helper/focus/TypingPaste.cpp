/*
 * Serves "insert-text" and "paste", returning refusals as {"ok": false, "error": code} objects
 * built by refusal instead of throwing them. insert takes the remembered field for a token, or
 * else the element focused system-wide, and hands it to insertInto. paste checks the target and
 * event permission, then calls pressCommand. pressCommand posts Command with the key that keyCode
 * finds for "v", or key code 9.
 */
#include "helper/focus/TypingPaste.h"

#include "helper/apps/Accessibility.h"
#include "helper/focus/Target.h"
#include "helper/focus/Typing.h"
#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

namespace orvik::Typing {
namespace {

using support::Json;

Json refusal(const char* code) { return {{"ok", false}, {"error", code}}; }

// Virtual key code of V on the US layout.
constexpr uint16_t kFallbackV = 9;

}  // namespace

Json insert(const std::string& text, const std::optional<std::string>& target) {
  // With a token the permission check is not made; Target::field already requires the remembered
  // field to match and be unchanged.
  if (target) {
    auto field = Target::field(*target);
    if (!field) return refusal("target_changed");
    return insertInto(text, *field);
  }
  if (!platform::get<platform::Permissions>().accessibilityTrusted()) return refusal("accessibility_denied");
  Accessibility::setGlobalMessagingTimeout();
  auto& ax = platform::get<platform::Accessibility>();
  auto focused = Accessibility::element(ax.systemWide(), "AXFocusedUIElement");
  if (!focused) return refusal("no_focused_field");
  return insertInto(text, *focused);
}

Json paste(const std::optional<std::string>& target) {
  // The target is checked first, so target_changed wins over accessibility_denied.
  if (target && !Target::field(*target)) return refusal("target_changed");
  if (!platform::get<platform::Permissions>().postEventAccess()) return refusal("accessibility_denied");
  pressCommand("v", kFallbackV);
  return {{"ok", true}};
}

void pressCommand(const std::string& character, uint16_t fallback) {
  uint16_t key = keyCode(character).value_or(fallback);
  auto& events = platform::get<platform::Events>();
  // Key down, then key up; an event that cannot be created is skipped, and the other one is still
  // posted.
  for (bool down : {true, false}) {
    auto event = events.keyboardEvent(platform::EventSourceState::HIDSystem, key, down);
    if (!event) continue;
    // Exactly Command: a modifier the user holds must not leak into it.
    event->flags = platform::event_flag::kCommand;
    events.post(platform::TapLocation::HID, *event);
  }
}

}  // namespace orvik::Typing
