#pragma once
// Scanning a browser window for its page addresses, their hosts and
// private-window labels (switching its tree on is ExposedApps).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/AXValue.h"
#include "platform/Workspace.h"

namespace orvik::BrowserControls {

// What a scan of one window found.
struct Scan {
  std::vector<std::string> urls;   // every web area's address, cut to 2000 characters, in scan order
  std::vector<std::string> hosts;  // the hosts of those addresses that have one
  bool saysPrivate = false;        // some element's title, description or value is a private label
  bool scanCompleted = false;      // every element read, at most 2000, before the deadline
  bool pagesKnown = false;         // scanCompleted and every web area had an http(s) address
};

// The attributes read in one call per element that is not a web area.
const std::vector<std::string>& attributes();

// Breadth-first scan of the window, the window first, bounded by 0.3 s and
// 2000 elements; web areas are not descended into.
Scan scanning(const std::optional<platform::AXElement>& root);

}  // namespace orvik::BrowserControls
