#pragma once
// "window-text": the visible text of one application's front window, read
// through accessibility, bounded in time, elements, depth and length, and
// refused whenever the window may hold something private.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "helper/screen/Blocklist.h"
#include "helper/screen/ExposedApps.h"
#include "helper/screen/WebBrowsers.h"
#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::WindowText {

inline constexpr auto kTimeBudget = std::chrono::milliseconds(500);
inline constexpr size_t kMaxElements = 6000;
inline constexpr size_t kMaxCharacters = 30000;
inline constexpr int kMaxDepth = 80;

// Read in one call per element.
const std::vector<std::string>& attributes();
// Roles whose "AXTitle" is text the user sees.
const std::vector<std::string>& titledRoles();

// The state of one traversal.
struct Walk {
  platform::Rect window;  // elements wholly outside it are skipped
  std::chrono::steady_clock::time_point deadline;
  std::vector<std::string> lines;
  size_t characters = 0;  // of lines joined by single newlines, in user-perceived characters
  size_t visited = 0;
  bool truncated = false;

  void visit(const platform::AXElement& element, int depth);
  void add(const std::string& text);
  std::string text() const;
};

// Request queue. `pid` none: the frontmost application.
support::Json read(std::optional<pid_t> pid, const Blocklist& blocked, ExposedApps& exposed, WebBrowsers& browsers);

}  // namespace orvik::WindowText
