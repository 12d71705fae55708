#pragma once
// The two text-entry steps that "insert-text", "paste" and the copy fallback
// share with "app-type": putting text into one element, and finding the key
// that types a letter on the current layout. The app-* input model owns the
// same steps as Typing::insertInto and Typing::keyCode.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::TypingInsert {

// Sets "AXSelectedText" of the element to text and confirms by reading
// "AXValue" back: {"ok": true}, "not_insertable" or "not_confirmed".
support::Json into(const std::string& text, const platform::AXElement& element);

// The virtual key code (0…127, lowest first) that types `character` without
// modifiers on the current ASCII-capable layout; none when no key does.
std::optional<uint16_t> keyCode(const std::string& character);

}  // namespace orvik::TypingInsert
