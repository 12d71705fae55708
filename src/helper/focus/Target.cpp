/*
 * Remembers one focused text field and later checks that it is still the one in front and
 * unchanged. remember stores a Snapshot in the single slot that captured() returns, with an
 * optional Insertion holding a SHA-256 of the field's value and its selected range. matching
 * checks secure input, frontmost pid, window, page URL and focused element again. field adds the
 * unchanged text and selection, and selectionPID calls field only when an Insertion was recorded.
 * Only one snapshot is held, so each remember replaces the last, and a token from earlier calls
 * stops matching.
 */
#include "helper/focus/Target.h"

#include "helper/apps/AXRead.h"
#include "helper/system/System.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/Sha256.h"
#include "support/Uuid.h"

namespace orvik::Target {
namespace {

// Asks the application's accessibility element for its focused UI element after setting the global
// messaging timeout; none when the attribute cannot be read.
std::optional<platform::AXElement> focusedElement(pid_t pid) {
  AXRead::setGlobalMessagingTimeout();
  return AXRead::element(platform::get<platform::Accessibility>().application(pid), "AXFocusedUIElement");
}

}  // namespace

std::optional<Snapshot>& captured() {
  // A function-local static: one slot for the whole process, empty until the first successful
  // remember and overwritten by each later one.
  static std::optional<Snapshot> snapshot;
  return snapshot;
}

// Only a 32-byte digest of the value is held, not the text itself; a field whose value does not
// read as a string gets none, and then no Insertion is recorded.
std::optional<std::array<uint8_t, 32>> fingerprint(const platform::AXElement& element) {
  auto value = AXRead::string(element, "AXValue");
  if (!value) return std::nullopt;
  return support::sha256(*value);
}

std::optional<platform::AXRange> selectedRange(const platform::AXElement& element) {
  platform::AXValue value;
  if (platform::get<platform::Accessibility>().copyAttributeValue(element, "AXSelectedTextRange", value) !=
      platform::ax::kSuccess) {
    return std::nullopt;
  }
  // Only a range-typed answer counts; any other type is treated like a failed read.
  if (const auto* range = value.get<platform::AXRange>()) return *range;
  return std::nullopt;
}

std::optional<std::string> remember(pid_t pid, const FrontWindow& window, const std::optional<std::string>& url,
                                    bool browser) {
  // Every refusal returns before captured() is written, so a refused call leaves the previously
  // remembered target in place.
  if (System::secureInputOn()) return std::nullopt;
  if (!window.pictured) return std::nullopt;
  auto field = focusedElement(pid);
  if (!field) return std::nullopt;
  if (AXRead::string(*field, "AXSubrole") == "AXSecureTextField") return std::nullopt;
  // matching compares the tab URL for browsers, so a browser page without one could never be
  // recognised again.
  if (browser && !url) return std::nullopt;
  // A fresh UUID per call. insertion stays empty unless both digest and range can be read; such a
  // field can still match, but field() never returns it.
  Snapshot snapshot{support::uuidString(), pid, *window.pictured, *field, url, browser, std::nullopt};
  if (auto digest = fingerprint(*field)) {
    if (auto range = selectedRange(*field)) snapshot.insertion = Insertion{*digest, *range};
  }
  captured() = snapshot;
  return snapshot.token;
}

std::optional<Snapshot> matching(const std::string& token) {
  const auto& remembered = captured();
  if (!remembered || remembered->token != token) return std::nullopt;
  if (System::secureInputOn()) return std::nullopt;
  // A copy is returned, so callers never hold a reference into the shared slot.
  const Snapshot snapshot = *remembered;
  if (System::frontmostPid() != snapshot.pid) return std::nullopt;
  auto window = FrontWindow::of(snapshot.pid);
  if (!window.pictured || !(*window.pictured == snapshot.window)) return std::nullopt;
  // Browser snapshots need an equal tab URL. A non-browser snapshot carrying a URL never matches.
  if (snapshot.browser) {
    if (window.tabURL() != snapshot.url) return std::nullopt;
  } else if (snapshot.url) {
    return std::nullopt;
  }
  auto focused = focusedElement(snapshot.pid);
  if (!focused || !(*focused == snapshot.field)) return std::nullopt;
  // The frontmost application and the focus are read a second time, so a switch during the window
  // and URL queries above also refuses.
  if (System::frontmostPid() != snapshot.pid) return std::nullopt;
  focused = focusedElement(snapshot.pid);
  if (!focused || !(*focused == snapshot.field)) return std::nullopt;
  return snapshot;
}

std::optional<platform::AXElement> field(const std::string& token) {
  auto snapshot = matching(token);
  if (!snapshot || !snapshot->insertion) return std::nullopt;
  auto current = fingerprint(snapshot->field);
  if (!current || *current != snapshot->insertion->value) return std::nullopt;
  auto range = selectedRange(snapshot->field);
  if (!range || *range != snapshot->insertion->range) return std::nullopt;
  // matching runs once more after the fingerprint and range reads, so a change of window or focus
  // during them still refuses.
  if (!matching(token)) return std::nullopt;
  return snapshot->field;
}

std::optional<pid_t> selectionPID(const std::string& token) {
  auto snapshot = matching(token);
  if (!snapshot) return std::nullopt;
  // A snapshot without an Insertion only has to match; one with an Insertion must also show
  // unchanged text and selection.
  if (snapshot->insertion && !field(token)) return std::nullopt;
  return snapshot->pid;
}

}  // namespace orvik::Target
