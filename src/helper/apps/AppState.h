#pragma once
// "app-state": a bounded, flat snapshot of the interesting elements of one
// window (and optionally the menu bar), with canvas frames and identifiers
// that later app-* requests aim at.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/apps/AXRead.h"
#include "helper/apps/AppWindow.h"
#include "support/Clock.h"
#include "support/Json.h"

namespace orvik::AppState {

using support::Json;

inline constexpr size_t kMaxListed = 400;
inline constexpr size_t kMaxVisited = 3000;
inline constexpr uint64_t kDeadlineNs = 2'000'000'000;
inline constexpr int kMaxDepth = 40;  // children are followed from depths below this
inline constexpr size_t kMaxTextCharacters = 200;

// Read per element with one multi-attribute call, in this order.
const std::vector<std::string>& attributes();
// Container roles that are listed only when they carry text or a real action.
const std::vector<std::string>& layout();
// Actions that do not make an element interesting.
const std::vector<std::string>& ambient();

// The state of one traversal.
struct Walk {
  AppWindow window;
  uint64_t deadlineNs = 0;
  const support::Clock* clock = nullptr;
  std::vector<platform::AXElement> handles;
  std::vector<Json> listed;
  size_t visited = 0;
  bool truncated = false;

  // Visits `element` and its subtree depth first, parents before children.
  void visit(const platform::AXElement& element, std::optional<int64_t> parent, int depth);
};

// The reply of "app-state", or a Refusal ("app_not_running",
// "accessibility_denied", "window_not_found", "no_window").
Json read(pid_t pid, std::optional<int64_t> window, bool menus);
Json read(pid_t pid, std::optional<int64_t> window, bool menus, const support::Clock& clock);

// The record of one element, without "id" and "parent".
Json fields(const AXRead::Values& values, const std::vector<std::string>& actions,
            const platform::AXElement& element, const AppWindow& window);
bool worthListing(const Json& record, const std::vector<std::string>& actions);
// Text cut to 200 user-perceived characters followed by "…".
std::string shortened(const std::string& text);

}  // namespace orvik::AppState
