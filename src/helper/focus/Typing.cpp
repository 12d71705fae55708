/*
 * Puts text into another application's element through accessibility, or posts synthetic Command
 * keystrokes, and signals failure by throwing a Refusal with a code. insert chooses the element
 * and hands it to insertInto. With a token that is the remembered field from Target::field;
 * without one it is the element focused system-wide. insertInto sets the selected text and reads
 * the value back to confirm. paste checks the target and event permission, then calls
 * pressCommand. pressCommand finds the key with keyCode, which walks the current layout and
 * compares each key's output through utf8, and uses a given code when no key fits.
 */
#include "helper/focus/Typing.h"

#include "helper/apps/AXRead.h"
#include "helper/focus/Target.h"
#include "helper/protocol/Refusal.h"
#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/TextInput.h"
#include "support/Text.h"

namespace orvik::Typing {
namespace {

// Virtual key code of V on the US layout.
constexpr uint16_t kFallbackV = 9;

// One UTF-16 unit as UTF-8 (a lone surrogate is never a character).
std::optional<std::string> utf8(char16_t unit) {
  // Surrogate halves D800–DFFF are only part of a character; returning none makes keyCode skip a
  // key whose output is one.
  if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
  std::string out;
  // One, two or three bytes by range: 0x76 is the single byte 76, 0xE9 gives C3 A9, and 0x20AC
  // gives E2 82 AC.
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
  return out;
}

}  // namespace

support::Json insertInto(const std::string& text, const platform::AXElement& element) {
  auto& accessibility = platform::get<platform::Accessibility>();
  // A one-second messaging timeout on this element bounds the accessibility calls below.
  accessibility.setMessagingTimeout(element, 1.0f);
  bool settable = false;
  // A failed query and an attribute that is readable but not settable refuse alike, before
  // anything is written.
  if (accessibility.isAttributeSettable(element, "AXSelectedText", settable) != platform::ax::kSuccess || !settable) {
    throw Refusal{"not_insertable"};
  }
  if (accessibility.setAttributeValue(element, "AXSelectedText", platform::AXValue(text)) != platform::ax::kSuccess) {
    throw Refusal{"not_insertable"};
  }
  platform::AXValue value;
  // Confirmation runs only when the value reads back as a string; a failed read or another type
  // counts as inserted. Otherwise support::canonicallyContains must find the text in the value.
  if (accessibility.copyAttributeValue(element, "AXValue", value) == platform::ax::kSuccess) {
    if (const auto* current = value.get<std::string>(); current && !support::canonicallyContains(*current, text)) {
      throw Refusal{"not_confirmed"};
    }
  }
  return {{"ok", true}};
}

std::optional<uint16_t> keyCode(std::string_view character) {
  auto& input = platform::get<platform::TextInput>();
  auto layout = input.currentKeyboardLayout();
  if (!layout) return std::nullopt;
  uint32_t keyboardType = input.keyboardType();
  // Tries codes 0…127 in order and returns the first whose unmodified output is exactly one UTF-16
  // unit equal to the character; translate errors and multi-unit output skip the key.
  for (uint16_t code = 0; code < 128; ++code) {
    std::u16string out;
    if (layout->translate(code, keyboardType, out) != 0 || out.size() != 1) continue;
    auto typed = utf8(out[0]);
    if (typed && *typed == character) return code;
  }
  return std::nullopt;
}

support::Json insert(const std::string& text, const std::optional<std::string>& target) {
  // With a token the accessibility-permission check is not made here; Target::field returns the
  // field only when it still matches and is unchanged.
  if (target) {
    auto field = Target::field(*target);
    if (!field) throw Refusal{"target_changed"};
    return insertInto(text, *field);
  }
  // Without a token: permission first, then the element focused system-wide, in whichever
  // application owns it.
  if (!platform::get<platform::Permissions>().accessibilityTrusted()) throw Refusal{"accessibility_denied"};
  AXRead::setGlobalMessagingTimeout();
  auto& ax = platform::get<platform::Accessibility>();
  auto focused = AXRead::element(ax.systemWide(), "AXFocusedUIElement");
  if (!focused) throw Refusal{"no_focused_field"};
  return insertInto(text, *focused);
}

support::Json paste(const std::optional<std::string>& target) {
  // The target is checked before permission, so a changed target reports target_changed even
  // without event access.
  if (target && !Target::field(*target)) throw Refusal{"target_changed"};
  if (!platform::get<platform::Permissions>().postEventAccess()) throw Refusal{"accessibility_denied"};
  pressCommand("v", kFallbackV);
  return {{"ok", true}};
}

void pressCommand(const std::string& character, uint16_t fallback) {
  // The layout is looked up on every call, so a layout switch between calls is followed; with no
  // matching key the fallback code is sent on any layout.
  uint16_t key = keyCode(character).value_or(fallback);
  auto& events = platform::get<platform::Events>();
  // Key down, then key up. An event that cannot be created is skipped, and the other one is still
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
