/*
 * Builds the app-state reply. It checks the target process and resolves one of its windows. It
 * then walks that window's accessibility tree, and the menu bar when asked, depth first, reading
 * each element's attributes in one call. Only elements that worthListing accepts become JSON
 * records. Records are numbered in visit order and linked to their nearest listed ancestor. Their
 * handles are saved through AppSnapshots so that later requests can aim at them by snapshot token
 * and id. The walk stops when the listed, visited or time limit is hit, and the reply then reports
 * truncated.
 */
#include "helper/apps/AppState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppTarget.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "support/Text.h"

namespace orvik::AppState {
namespace {

// ORVIK_APP_STATE_DEADLINE_MS may give a walk longer than two seconds.
uint64_t walkDeadlineNs() {
  // Computed once per process, so later changes to the variable have no effect; without it the
  // deadline is kDeadlineNs.
  static const uint64_t deadline = [] {
    auto limit = support::limitFromEnvironment("ORVIK_APP_STATE_DEADLINE_MS");
    return limit ? static_cast<uint64_t>(std::chrono::nanoseconds(*limit).count()) : kDeadlineNs;
  }();
  return deadline;
}

platform::Accessibility& port() { return platform::get<platform::Accessibility>(); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Null both when the attribute is absent and when its value is not a string.
const std::string* text(const AXRead::Values& values, const char* attribute) {
  auto it = values.find(attribute);
  return it == values.end() ? nullptr : it->second.get<std::string>();
}

// False when the attribute is missing or not a bool. So "enabled": false is recorded only for an
// explicit false.
bool isTrue(const AXRead::Values& values, const char* attribute, bool wanted) {
  auto it = values.find(attribute);
  if (it == values.end()) return false;
  const bool* b = it->second.get<bool>();
  return b && *b == wanted;
}

// The value a record shows: non-empty text or a number, never the value of
// a secure text field.
const platform::AXValue* shownValue(const AXRead::Values& values) {
  const std::string* subrole = text(values, "AXSubrole");
  if (subrole && *subrole == "AXSecureTextField") return nullptr;
  auto value = values.find("AXValue");
  if (value == values.end()) return nullptr;
  const auto* t = value->second.get<std::string>();
  const auto* real = value->second.get<double>();
  // JSON has no form for an infinite or not-a-number value.
  if ((t && !t->empty()) || value->second.is<int64_t>() || (real && std::isfinite(*real))) return &value->second;
  return nullptr;
}

// A role outside layout() is always listed. A layout role needs text, or one action outside
// ambient(). Example: an AXGroup offering only AXShowMenu is dropped, but one offering AXPress is
// kept.
bool worth(const std::string& role, bool carriesText, const std::vector<std::string>& actionNames) {
  if (!contains(layout(), role) || carriesText) return true;
  return std::any_of(actionNames.begin(), actionNames.end(),
                     [](const std::string& action) { return !contains(ambient(), action); });
}

// worthListing over the read values, so that the records of the many
// elements that are not listed are never built.
bool worthListing(const AXRead::Values& values, const std::vector<std::string>& actionNames) {
  const std::string* role = text(values, "AXRole");
  auto nonEmpty = [&](const char* attribute) {
    const std::string* t = text(values, attribute);
    return t && !t->empty();
  };
  bool carriesText = nonEmpty("AXTitle") || nonEmpty("AXDescription") || shownValue(values) != nullptr;
  // A missing role counts as AXUnknown, a layout role, so such an element needs text or a real
  // action.
  return worth(role ? *role : std::string("AXUnknown"), carriesText, actionNames);
}

}  // namespace

const std::vector<std::string>& attributes() {
  // AXChildren is read with the rest, so the walk needs no second call to find children.
  static const std::vector<std::string> list{"AXRole",  "AXSubrole", "AXTitle",    "AXDescription",
                                             "AXValue", "AXPlaceholderValue",     "AXEnabled",
                                             "AXFocused", "AXSelected", "AXPosition", "AXSize", "AXChildren"};
  return list;
}

const std::vector<std::string>& layout() {
  static const std::vector<std::string> list{"AXGroup",      "AXUnknown",    "AXSplitGroup",
                                             "AXLayoutArea", "AXLayoutItem", "AXScrollArea"};
  return list;
}

const std::vector<std::string>& ambient() {
  static const std::vector<std::string> list{"AXScrollToVisible", "AXShowMenu", "AXShowDefaultUI", "AXShowAlternateUI"};
  return list;
}

// Counts user-perceived characters, not bytes, so the cut falls on a character boundary. Example:
// exactly 200 characters stay as they are; 201 become 200 plus an ellipsis.
std::string shortened(const std::string& value) {
  if (support::characterCount(value) <= kMaxTextCharacters) return value;
  return support::characterPrefix(value, kMaxTextCharacters) + "\u2026";
}

Json fields(const AXRead::Values& values, const std::vector<std::string>& actionNames,
            const platform::AXElement& element, const AppWindow& window) {
  Json record = Json::object();
  const std::string* role = text(values, "AXRole");
  // The role key is always set, with AXUnknown as fallback; the record overload of worthListing
  // reads it as a string.
  record["role"] = role ? *role : "AXUnknown";
  const std::string* subrole = text(values, "AXSubrole");
  if (subrole) record["subrole"] = *subrole;
  for (auto [attribute, key] : {std::pair{"AXTitle", "title"}, std::pair{"AXDescription", "description"},
                                std::pair{"AXPlaceholderValue", "placeholder"}}) {
    if (const std::string* t = text(values, attribute); t && !t->empty()) record[key] = shortened(*t);
  }
  if (const auto* shown = shownValue(values)) {
    if (const auto* t = shown->get<std::string>()) record["value"] = shortened(*t);
    if (const auto* i = shown->get<int64_t>()) record["value"] = *i;
    if (const auto* d = shown->get<double>()) record["value"] = *d;
  }
  auto value = values.find("AXValue");
  // Settability is asked only of elements that returned an AXValue, one extra call each; a failed
  // query leaves the key out.
  if (value != values.end()) {
    bool settable = false;
    if (port().isAttributeSettable(element, "AXValue", settable) == platform::ax::kSuccess && settable) {
      record["settable"] = true;
    }
  }
  if (isTrue(values, "AXEnabled", false)) record["enabled"] = false;
  if (isTrue(values, "AXFocused", true)) record["focused"] = true;
  if (isTrue(values, "AXSelected", true)) record["selected"] = true;
  // Uses the frame that accepts any extent. When canvasRect cannot represent the rounded values,
  // the record gets no frame.
  if (auto frame = AXRead::frame(values)) {
    if (auto rect = window.canvasRect(*frame)) record["frame"] = std::move(*rect);
  }
  if (!actionNames.empty()) record["actions"] = actionNames;
  return record;
}

bool worthListing(const Json& record, const std::vector<std::string>& actionNames) {
  bool carriesText = record.contains("title") || record.contains("description") || record.contains("value");
  return worth(record["role"].get<std::string>(), carriesText, actionNames);
}

// The limits are checked on entry, before any read, so one element past a limit is enough to mark
// the walk truncated. visited counts unlisted elements too. Each record's id equals its index in
// both listed and handles, which AppSnapshots::element relies on.
void Walk::visit(const platform::AXElement& element, std::optional<int64_t> parent, int depth) {
  if (listed.size() >= kMaxListed || visited >= kMaxVisited || clock->nowNs() > deadlineNs) {
    truncated = true;
    return;
  }
  ++visited;
  // With partial reads allowed, an element is judged on whatever it returned. A wholly failed read
  // gives an empty map: an AXUnknown with no text.
  auto values = AXRead::readValues(element, attributes(), true).value_or(AXRead::Values{});
  auto actionNames = AXRead::actionNames(element);
  // Children of an unlisted element are linked to that element's own nearest listed ancestor, or
  // to none.
  std::optional<int64_t> parentForChildren = parent;
  if (worthListing(values, actionNames)) {
    Json record = fields(values, actionNames, element, window);
    if (parent) record["parent"] = *parent;
    auto id = static_cast<int64_t>(listed.size());
    record["id"] = id;
    handles.push_back(element);
    listed.push_back(std::move(record));
    parentForChildren = id;
  }
  // At kMaxDepth the element may still be listed, but its children are not followed, and truncated
  // is not set for this cut.
  if (depth >= kMaxDepth) return;
  auto children = values.find("AXChildren");
  if (children == values.end()) return;
  const auto* array = children->second.get<platform::AXArray>();
  if (!array) return;
  // A children array holding any non-element value is skipped whole rather than visited in part.
  bool allElements = std::all_of(array->begin(), array->end(), [](const auto& v) { return v.template is<platform::AXElement>(); });
  if (!allElements) return;
  for (const auto& child : *array) visit(*child.get<platform::AXElement>(), parentForChildren, depth + 1);
}

Json read(pid_t pid, std::optional<int64_t> window, bool menus) {
  // A process-wide system clock; the overload taking a Clock lets a caller control the deadline.
  static const support::SystemClock clock;
  return read(pid, window, menus, clock);
}

Json read(pid_t pid, std::optional<int64_t> windowNumber, bool menus, const support::Clock& clock) {
  // Throws before any accessibility call when the process is gone or trust is missing.
  auto app = AppTarget::checked(pid);
  AXRead::setGlobalMessagingTimeout();
  auto application = port().application(pid);
  // The status of this write is not checked; the read goes ahead either way.
  port().setAttributeValue(application, "AXManualAccessibility", platform::AXValue(true));
  auto windows = AppWindow::all(pid);
  AppWindow window = AppWindow::resolve(windows, windowNumber);

  std::vector<platform::AXElement> roots{window.element};
  if (menus) {
    if (auto bar = AXRead::element(application, "AXMenuBar")) roots.push_back(*bar);
  }
  // One deadline and one set of limits cover every root, so a large window can leave the menu bar
  // unvisited.
  Walk walk{window, clock.nowNs() + walkDeadlineNs(), &clock, {}, {}, 0, false};
  std::optional<platform::AXElement> focused;
  for (size_t i = 0; i < roots.size(); ++i) {
    auto open = AXRead::walking(roots[i]);
    walk.visit(roots[i], std::nullopt, 0);
    // Looked up while the window's walk is open, the focus is mostly found
    // in what it read.
    if (i == 0) focused = AXRead::element(application, "AXFocusedUIElement");
  }
  // Replaces any earlier snapshot for pid, so ids from a previous app-state of this process stop
  // resolving.
  std::string token = AppSnapshots::save(pid, walk.handles);

  Json described = Json::array();
  for (const auto& w : windows) described.push_back(w.described());
  Json reply{{"ok", true},
             {"app", AppTarget::describe(*app)},
             {"window", window.described()},
             {"scale", window.scale()},
             {"windows", std::move(described)},
             {"snapshot", token},
             {"elements", std::move(walk.listed)},
             {"truncated", walk.truncated}};
  if (focused) {
    auto at = std::find(walk.handles.begin(), walk.handles.end(), *focused);
    // The focus is reported only when the focused element was itself listed; its id is its index
    // in handles.
    if (at != walk.handles.end()) reply["focused"] = at - walk.handles.begin();
  }
  return reply;
}

}  // namespace orvik::AppState
