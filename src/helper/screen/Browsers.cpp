/*
 * Holds the bundle-identifier sets and private-window wording behind captureRefusal, which decides
 * whether a window may be captured. A private title ending or a private label found by a scan
 * refuses with "private_window". A bundle identifier in uncheckableBrowsers refuses with
 * "unchecked_browser". One in chromium() or safari() passes only when its scan completed.
 */
#include "helper/screen/Browsers.h"

#include "helper/screen/Whitespace.h"
#include "support/Text.h"

namespace orvik::Browsers {
const std::set<std::string>& chromium() {
  static const std::set<std::string> set{"com.google.Chrome",        "com.google.Chrome.canary",
                                         "org.chromium.Chromium",    "com.brave.Browser",
                                         "com.microsoft.edgemac",    "company.thebrowser.Browser",
                                         "company.thebrowser.dia",   "ai.perplexity.comet",
                                         "com.vivaldi.Vivaldi",      "com.operasoftware.Opera"};
  return set;
}

const std::set<std::string>& safari() {
  static const std::set<std::string> set{"com.apple.Safari", "com.apple.SafariTechnologyPreview"};
  return set;
}

const std::set<std::string>& uncheckableBrowsers() {
  static const std::set<std::string> set{"org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition",
                                         "org.mozilla.nightly", "com.kagi.kagimacos",
                                         "com.kagi.kagimacos.rc", "app.zen-browser.zen"};
  return set;
}

const std::set<std::string>& privateLabels() {
  static const std::set<std::string> set{"incognito", "inprivate", "private", "private browsing", "private window"};
  return set;
}

const std::vector<std::string>& privateTitleEndings() {
  static const std::vector<std::string> endings{
      " - incognito", " \u2014 incognito", " (incognito)",       " - inprivate",
      " \u2014 inprivate", " (inprivate)", " - private browsing", " \u2014 private browsing",
      " - private",   " \u2014 private",   " (private)"};
  return endings;
}

bool isChromiumOrSafari(const std::optional<std::string>& bundleId) {
  // Exact, case-sensitive lookup of the bundle identifier.
  return bundleId && (chromium().count(*bundleId) || safari().count(*bundleId));
}

bool isPrivateLabel(const std::string& text) {
  // The text is trimmed and lower-cased, then compared whole: "  InPrivate " matches, but "Private
  // mode" does not.
  return privateLabels().count(support::lowercased(Whitespace::trimmed(text))) != 0;
}

bool hasPrivateTitle(const std::string& title) {
  std::string lower = support::lowercased(title);
  // The endings are already lower-case, so "Page - Incognito" matches " - incognito".
  for (const auto& ending : privateTitleEndings()) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

std::optional<std::string> captureRefusal(const std::optional<std::string>& bundleId,
                                          const std::optional<std::string>& title, bool saysPrivate,
                                          bool scanCompleted) {
  // The private checks come before any bundle-identifier test, so such a window is refused even in
  // an application that is not in any set.
  if (title && hasPrivateTitle(*title)) return "private_window";
  if (saysPrivate) return "private_window";
  // Without a bundle identifier, only the private checks above can refuse.
  if (!bundleId) return std::nullopt;
  // Only this lookup lower-cases the identifier; the chromium() and safari() lookups below compare
  // it exactly.
  if (uncheckableBrowsers().count(support::lowercased(*bundleId))) return "unchecked_browser";
  if (chromium().count(*bundleId) || safari().count(*bundleId)) {
    if (scanCompleted) return std::nullopt;
    return "private_window";  // a window that could not be fully checked counts as private
  }
  return std::nullopt;
}

}  // namespace orvik::Browsers
