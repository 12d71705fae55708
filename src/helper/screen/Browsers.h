#pragma once
// The browser families whose windows are inspected, the marks of a private
// window, and the capture decision (which applications are web browsers at
// all is WebBrowsers).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Workspace.h"

namespace orvik::Browsers {

// Bundle identifiers, compared exactly.
const std::set<std::string>& chromium();
const std::set<std::string>& safari();
// Compared with the lower-cased bundle identifier; windows of these are
// never inspected, so capture refuses them.
const std::set<std::string>& uncheckableBrowsers();

// Element texts that mark a private window (trimmed, lower-cased, whole).
const std::set<std::string>& privateLabels();
// Window title endings that mark a private window (lower-cased title).
const std::vector<std::string>& privateTitleEndings();

bool isChromiumOrSafari(const std::optional<std::string>& bundleId);
bool isPrivateLabel(const std::string& text);
bool hasPrivateTitle(const std::string& title);

// "private_window", "unchecked_browser" or none.
std::optional<std::string> captureRefusal(const std::optional<std::string>& bundleId,
                                          const std::optional<std::string>& title, bool saysPrivate,
                                          bool scanCompleted);

}  // namespace orvik::Browsers
