#pragma once
// Putting text into another application's element through the
// accessibility interface ("insert-text"), pasting with a synthetic
// Command-V ("paste"), and finding the key that types a character on the
// current keyboard layout.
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

// "insert-text". With a target token: only into the remembered, unchanged
// field ("target_changed" otherwise). Without: into the focused element
// ("accessibility_denied", "no_focused_field"). Then "not_insertable",
// "not_confirmed" or {"ok": true}. Main thread.
support::Json insert(const std::string& text, const std::optional<std::string>& target);

// "paste": posts Command-V for the application to paste what is on the
// pasteboard; the pasteboard itself is not touched. "target_changed",
// "accessibility_denied" or {"ok": true} (nothing confirms the paste). Main
// thread.
support::Json paste(const std::optional<std::string>& target);

// Posts Command + the key that types `character` on the current layout (or
// `fallback` when none does) at the HID tap, with exactly the Command flag.
// Shared by paste and the copy fallback of the selection reader.
void pressCommand(const std::string& character, uint16_t fallback);

}  // namespace orvik::Typing
