#pragma once
// "insert-text" and "paste": text into the user's focused (or remembered)
// field, and the synthetic Command keystroke they share with the copy
// fallback of the selection reader. Main thread.
#include <cstdint>
#include <optional>
#include <string>

#include "support/Json.h"

namespace orvik::Typing {

// With a target token: only into the remembered, unchanged field
// ("target_changed" otherwise). Without: into the focused element
// ("accessibility_denied", "no_focused_field"). Then "not_insertable",
// "not_confirmed" or {"ok": true}.
support::Json insert(const std::string& text, const std::optional<std::string>& target);

// Posts Command-V for the application to paste what is on the pasteboard;
// the pasteboard itself is not touched. "target_changed",
// "accessibility_denied" or {"ok": true} (nothing confirms the paste).
support::Json paste(const std::optional<std::string>& target);

// Posts Command + the key that types `character` on the current layout (or
// `fallback` when none does) at the HID tap, with exactly the Command flag.
void pressCommand(const std::string& character, uint16_t fallback);

}  // namespace orvik::Typing
