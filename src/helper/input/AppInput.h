#pragma once
// Clicks, keys, typing, values and actions in another application:
// accessibility first where it can do the job, synthetic events posted to
// the process otherwise. Runs on the request queue.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "helper/input/KeyCombo.h"
#include "helper/input/MouseButton.h"
#include "helper/protocol/Fields.h"
#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::AppInput {

using support::Json;

inline constexpr int kLineageLength = 4;

// The element last clicked or pressed in each process: the fallback target
// of typing. Owned by the request queue.
std::optional<platform::AXElement> clickSelected(pid_t pid);
void rememberClick(pid_t pid, const platform::AXElement& element);
// Forgets every remembered click (a fresh desktop in tests).
void forgetClicks();

// {"ok": true, "via": "ax_press" | "ax_menu" | "ax_focus" | "events"}.
Json click(pid_t pid, std::optional<int64_t> window, const Aim& aim, MouseButton button, int64_t clicks);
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

Json key(pid_t pid, const KeyCombo& combo);
Json type(pid_t pid, const std::string& text, const std::optional<Aim>& aim);
Json setValue(pid_t pid, const Aim& aim, const Value& value);
Json action(pid_t pid, const Aim& aim, const std::string& action);

}  // namespace orvik::AppInput
