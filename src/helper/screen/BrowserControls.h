#pragma once
// Switching an application's accessibility tree on, and scanning a browser
// window for its page addresses, their hosts and private-window labels.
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

// Sets "AXManualAccessibility" (and "AXEnhancedUserInterface" for the
// Chromium family) on the application. The first exposure of a Chromium-
// family process waits 0.3 s so that its tree is built. Safe from the
// request queue and the main thread at once.
void expose(const platform::RunningApp& app);

// Breadth-first scan of the window, the window first, bounded by 0.3 s and
// 2000 elements; web areas are not descended into.
Scan scanning(const std::optional<platform::AXElement>& root);

// Process identifiers exposed so far (those still running at the last
// expose).
std::set<pid_t> exposed();

}  // namespace orvik::BrowserControls
