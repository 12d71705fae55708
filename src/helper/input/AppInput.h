#pragma once
// Clicks, keys, typing, values and actions in another application:
// accessibility first where it can do the job, synthetic events posted to
// the process otherwise. Runs on the request queue.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "helper/input/ClickMemory.h"
#include "helper/input/KeyCombo.h"
#include "helper/input/MouseButton.h"
#include "helper/protocol/Fields.h"
#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::AppInput {

using support::Json;

inline constexpr int kLineageLength = 4;
// How long after our events an application's focus may still be settling,
// how long typing then waits for it, and how often it looks.
inline constexpr std::chrono::seconds kFocusSettlesWithin{1};
inline constexpr std::chrono::milliseconds kFocusSettleWait{300};
inline constexpr std::chrono::milliseconds kFocusSettlePoll{10};

// {"ok": true, "via": "ax_press" | "ax_menu" | "ax_focus" | "events"}. The
// element clicked is remembered in `clicks`.
Json click(ClickMemory& clicks, pid_t pid, std::optional<int64_t> window, const Aim& aim, MouseButton button, int64_t count);
// The element of `pid` under a screen point; another process's element
// (an overlay) counts as none.
std::optional<platform::AXElement> hit(pid_t pid, platform::Point point);
// Press, menu or focus through accessibility: the element acted on and the
// "via" text, or none when events must do it.
std::optional<std::pair<platform::AXElement, std::string>> accessibilityClick(const platform::AXElement& element,
                                                                              MouseButton button);
// The element and up to three ancestors, stopping before the window.
std::vector<platform::AXElement> lineage(const platform::AXElement& element);

using Value = std::variant<std::string, double>;

// Events posted to a process are noted in `clicks`.
Json key(ClickMemory& clicks, pid_t pid, const KeyCombo& combo);
// Without an element aim, types into the element last clicked in `pid`
// (while it still answers), else into the focused one; right after events
// were posted to `pid`, the focus is waited for a short while.
Json type(const ClickMemory& clicks, pid_t pid, const std::string& text, const std::optional<Aim>& aim);
Json setValue(pid_t pid, const Aim& aim, const Value& value);
// A pressed element is remembered in `clicks`.
Json action(ClickMemory& clicks, pid_t pid, const Aim& aim, const std::string& action);

}  // namespace orvik::AppInput
