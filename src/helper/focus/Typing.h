#pragma once
// Putting text into another application's element through the
// accessibility interface, and finding the key that types a character on
// the current keyboard layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::Typing {

// Replaces the element's selection (or inserts at its caret) with `text` by
// setting "AXSelectedText", then confirms by reading "AXValue" back.
// {"ok": true}, or "not_insertable" / "not_confirmed". A value that cannot be
// read back as text (rich editors) counts as inserted.
support::Json insertInto(const std::string& text, const platform::AXElement& element);

// The virtual key code (0…127, lowest first) that types `character` without
// modifiers on the current ASCII-capable layout; none when no key does or
// there is no layout.
std::optional<uint16_t> keyCode(std::string_view character);

}  // namespace orvik::Typing
