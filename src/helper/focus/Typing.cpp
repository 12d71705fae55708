#include "helper/focus/Typing.h"

#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/TextInput.h"
#include "support/Text.h"

namespace orvik::Typing {
namespace {

support::Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

// One UTF-16 unit as UTF-8 (a lone surrogate is never a character).
std::optional<std::string> utf8(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return std::nullopt;
  std::string out;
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
  accessibility.setMessagingTimeout(element, 1.0f);
  bool settable = false;
  if (accessibility.isAttributeSettable(element, "AXSelectedText", settable) != platform::ax::kSuccess || !settable) {
    return failure("not_insertable");
  }
  if (accessibility.setAttributeValue(element, "AXSelectedText", platform::AXValue(text)) != platform::ax::kSuccess) {
    return failure("not_insertable");
  }
  platform::AXValue value;
  if (accessibility.copyAttributeValue(element, "AXValue", value) == platform::ax::kSuccess) {
    if (const auto* current = value.get<std::string>(); current && !support::canonicallyContains(*current, text)) {
      return failure("not_confirmed");
    }
  }
  return {{"ok", true}};
}

std::optional<uint16_t> keyCode(std::string_view character) {
  auto& input = platform::get<platform::TextInput>();
  auto layout = input.currentKeyboardLayout();
  if (!layout) return std::nullopt;
  uint32_t keyboardType = input.keyboardType();
  for (uint16_t code = 0; code < 128; ++code) {
    std::u16string out;
    if (layout->translate(code, keyboardType, out) != 0 || out.size() != 1) continue;
    auto typed = utf8(out[0]);
    if (typed && *typed == character) return code;
  }
  return std::nullopt;
}

}  // namespace orvik::Typing
