/*
 * Reads the text of an application's front window for one request. read refuses whenever the
 * application is missing, blocked, unreadable or, for a browser, on an unknown or private page.
 * Otherwise it walks the window's accessibility tree with a Walk. visit descends depth-first, one
 * attribute read per element, and passes value and title strings to add. add trims each string,
 * drops a repeat of the line before, and keeps the total within kMaxCharacters; text joins the
 * kept lines with newlines.
 */
#include "helper/screen/WindowText.h"

#include <algorithm>

#include "helper/apps/AXRead.h"
#include "helper/screen/BrowserControls.h"
#include "helper/screen/Browsers.h"
#include "helper/screen/FrontWindow.h"
#include "helper/screen/Whitespace.h"
#include "helper/protocol/Refusal.h"
#include "helper/system/System.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/Clock.h"
#include "support/Text.h"

namespace orvik::WindowText {
namespace {

using support::Json;

bool intersects(const platform::Rect& a, const platform::Rect& b) {
  // Strict comparisons: rectangles that only share an edge do not intersect.
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

const std::vector<std::string>& attributes() {
  static const std::vector<std::string> names{"AXRole", "AXSubrole", "AXValue", "AXTitle",
                                              "AXPosition", "AXSize", "AXChildren"};
  return names;
}

const std::vector<std::string>& titledRoles() {
  static const std::vector<std::string> roles{"AXStaticText", "AXHeading", "AXLink"};
  return roles;
}

void Walk::visit(const platform::AXElement& element, int depth) {
  // Checked before the element is counted. Once any budget is reached, this element and every
  // later one return here, and the result is marked truncated.
  if (characters >= kMaxCharacters || visited >= kMaxElements || std::chrono::steady_clock::now() >= deadline) {
    truncated = true;
    return;
  }
  ++visited;
  // A failed read becomes empty values, so the element is counted but gives no text and no
  // children.
  auto values = AXRead::readValues(element, attributes(), true).value_or(AXRead::Values{});
  // An element with no frame, or a zero width or height, is not tested and is walked anyway.
  if (auto frame = AXRead::frame(values); frame && frame->width > 0 && frame->height > 0) {
    if (!intersects(*frame, window)) return;  // the whole subtree is off the window
  }
  auto get = [&](const char* key) -> const platform::AXValue* {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  };
  const auto* roleValue = get("AXRole");
  const std::string* role = roleValue ? roleValue->get<std::string>() : nullptr;
  const auto* subrole = get("AXSubrole");
  // A secure text field gives neither value nor title, but its children are still walked.
  bool secure = subrole && subrole->get<std::string>() && *subrole->get<std::string>() == "AXSecureTextField";
  if (!secure) {
    if (const auto* value = get("AXValue"); value && value->get<std::string>()) add(*value->get<std::string>());
    if (role && std::find(titledRoles().begin(), titledRoles().end(), *role) != titledRoles().end()) {
      if (const auto* title = get("AXTitle"); title && title->get<std::string>()) add(*title->get<std::string>());
    }
  }
  // An element at depth 80 still gives its own text; only its children are cut off.
  if (depth >= kMaxDepth) {
    truncated = true;
    return;
  }
  const auto* children = get("AXChildren");
  const auto* array = children ? children->get<platform::AXArray>() : nullptr;
  if (!array) return;
  for (const auto& child : *array) {
    if (const auto* e = child.get<platform::AXElement>()) visit(*e, depth + 1);
  }
}

void Walk::add(const std::string& text) {
  std::string t = Whitespace::trimmed(text);
  if (t.empty()) return;
  // Only consecutive duplicates are dropped, compared canonically; the same text further apart is
  // kept twice.
  if (!lines.empty() && support::canonicallyEqual(lines.back(), t)) return;
  // room reserves the joining newline. With 29990 characters held, room is 9, so a 20-character
  // line keeps its first 9.
  long room = long(kMaxCharacters) - long(characters) - (lines.empty() ? 0 : 1);
  if (room <= 0) {
    truncated = true;
    return;
  }
  size_t length = support::characterCount(t);
  if (length > size_t(room)) {
    t = support::characterPrefix(t, size_t(room));
    length = size_t(room);
    truncated = true;
  }
  lines.push_back(std::move(t));
  characters += length + (lines.size() > 1 ? 1 : 0);
}

std::string Walk::text() const {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

Json read(std::optional<pid_t> pid, const Blocklist& blocked, ExposedApps& exposed, WebBrowsers& browsers) {
  auto& workspace = platform::get<platform::Workspace>();
  platform::AppRef app;
  if (pid) {
    app = workspace.runningApplication(*pid);
    if (!app || app->isTerminated()) throw Refusal{"app_not_running"};
  } else {
    app = workspace.frontmostApplication();
    if (!app) throw Refusal{"no_frontmost_app"};
  }
  // The order of these checks decides the refusal: a running, blocked application under secure
  // input reports secure_input.
  if (System::secureInputOn()) throw Refusal{"secure_input"};
  if (blocked.blocksApp(*app)) throw Refusal{"blocked_app"};
  if (!platform::get<platform::Permissions>().accessibilityTrusted()) throw Refusal{"accessibility_denied"};

  bool isBrowser = browsers.isWebBrowser(*app);
  exposed.expose(*app);
  auto window = FrontWindow::of(app->pid());
  if (!window.pictured || !window.frame) throw Refusal{"no_window"};

  std::optional<std::string> url;
  if (isBrowser) {
    auto scan = BrowserControls::scanning(window.pictured);
    for (const auto& host : scan.hosts) {
      // Any blocked host found in the window refuses, not only the host of the reported URL.
      if (blocked.blocksHost(host)) throw Refusal{"blocked_host"};
    }
    if (scan.urls.empty() || !scan.pagesKnown) throw Refusal{"unknown_page"};
    // Only the two families whose windows can be checked are read.
    if (!Browsers::isChromiumOrSafari(app->bundleIdentifier())) throw Refusal{"unknown_page"};
    if (scan.saysPrivate) throw Refusal{"private_window"};
    if (window.title && Browsers::hasPrivateTitle(*window.title)) throw Refusal{"private_window"};
    url = scan.urls.front();
  }

  Walk walk;
  walk.window = *window.frame;
  // ORVIK_WINDOW_TEXT_BUDGET_MS may lengthen the budget.
  static const std::chrono::milliseconds budget =
      support::limitFromEnvironment("ORVIK_WINDOW_TEXT_BUDGET_MS").value_or(kTimeBudget);
  // budget is a function-local static, so the environment is read only once, on the first call.
  walk.deadline = std::chrono::steady_clock::now() + budget;
  {
    auto open = AXRead::walking(*window.pictured);
    walk.visit(*window.pictured, 0);
  }
  // Checked again after the walk: if secure input came on while reading, what was read is
  // discarded.
  if (System::secureInputOn()) throw Refusal{"secure_input"};

  Json reply = System::describe(*app);
  if (window.title) reply["title"] = *window.title;
  if (url) reply["url"] = *url;
  reply["text"] = walk.text();
  reply["truncated"] = walk.truncated;
  return reply;
}

}  // namespace orvik::WindowText
