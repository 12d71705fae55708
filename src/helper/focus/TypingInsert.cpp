/*
 * Carries out the two text-entry steps, but reports failure in the returned JSON as {"ok": false,
 * "error": code} instead of throwing. into sets the element's selected text and confirms by
 * reading the value back. keyCode searches the current layout for a key that types a given
 * character, comparing the UTF-8 of each key's single output unit.
 */
#include "helper/focus/TypingInsert.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/TextInput.h"

namespace orvik::TypingInsert {
namespace {

// UTF-8 of a single UTF-16 unit.
std::string utf8(char16_t unit) {
  std::string out;
  // Widened before shifting; the three ranges give one, two or three bytes, for example 0x20AC
  // becomes E2 82 AC.
  uint32_t c = unit;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

support::Json into(const std::string& text, const platform::AXElement& element) {
  auto& ax = platform::get<platform::Accessibility>();
  // A one-second messaging timeout on this element bounds the calls that follow.
  ax.setMessagingTimeout(element, 1.0f);
  bool settable = false;
  if (ax.isAttributeSettable(element, "AXSelectedText", settable) != platform::ax::kSuccess || !settable) {
    return {{"ok", false}, {"error", "not_insertable"}};
  }
  if (ax.setAttributeValue(element, "AXSelectedText", platform::AXValue(text)) != platform::ax::kSuccess) {
    return {{"ok", false}, {"error", "not_insertable"}};
  }
  platform::AXValue value;
  // The confirmation is a plain byte search for the text within the value; a failed read or a
  // non-string value skips it.
  if (ax.copyAttributeValue(element, "AXValue", value) == platform::ax::kSuccess) {
    // Rich editors without a text value: the insertion is taken as done.
    if (const auto* current = value.get<std::string>(); current && current->find(text) == std::string::npos) {
      return {{"ok", false}, {"error", "not_confirmed"}};
    }
  }
  return {{"ok", true}};
}

std::optional<uint16_t> keyCode(const std::string& character) {
  auto& input = platform::get<platform::TextInput>();
  auto layout = input.currentKeyboardLayout();
  if (!layout) return std::nullopt;
  uint32_t keyboardType = input.keyboardType();
  // The lowest code wins when several keys type the same character; a translate error or output of
  // other than one unit skips the key.
  for (uint16_t code = 0; code < 128; ++code) {
    std::u16string produced;
    if (layout->translate(code, keyboardType, produced) != 0 || produced.size() != 1) continue;
    if (utf8(produced[0]) == character) return code;
  }
  return std::nullopt;
}

}  // namespace orvik::TypingInsert
