#include "helper/focus/FocusWatch.h"

#include "helper/apps/AXRead.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/BrowserControls.h"
#include "helper/screen/Browsers.h"
#include "helper/system/System.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "support/Text.h"

namespace orvik {

using support::Json;

namespace {

constexpr const char* kFocusedWindowChanged = "AXFocusedWindowChanged";
constexpr const char* kTitleChanged = "AXTitleChanged";

// Non-empty title text, else none.
std::optional<std::string> titleOf(const platform::AXElement& element) {
  auto title = AXRead::string(element, "AXTitle");
  if (!title || title->empty()) return std::nullopt;
  return title;
}

bool sameTitle(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return support::canonicallyEqual(*a, *b);
}

// A private browser window, by the rule capture and window text refuse it
// by: a private title ending, or, in the inspected browser families, a
// private label or a window that could not be fully checked.
bool isPrivateWindow(pid_t pid, const platform::AXElement& window, const std::string& title) {
  auto app = platform::get<platform::Workspace>().runningApplication(pid);
  std::optional<std::string> bundleId = app ? app->bundleIdentifier() : std::nullopt;
  std::optional<BrowserControls::Scan> scan;
  if (Browsers::isChromiumOrSafari(bundleId)) scan = BrowserControls::scanning(window);
  return Browsers::captureRefusal(bundleId, title, scan && scan->saysPrivate, scan && scan->scanCompleted) ==
         "private_window";
}

}  // namespace

FocusWatch::FocusWatch(LineSink sink) : sink_(std::move(sink)), self_(std::make_shared<FocusWatch*>(this)) {}

FocusWatch::~FocusWatch() { turn(false); }

Json FocusWatch::turn(bool on) {
  if (on) {
    if (!platform::get<platform::Permissions>().accessibilityTrusted()) throw Refusal{"accessibility_denied"};
    if (activation_) return {{"ok", true}};
    auto& workspace = platform::get<platform::Workspace>();
    std::weak_ptr<FocusWatch*> weak = self_;
    uint64_t registration = ++registrations_;
    activation_ = workspace.addActivationObserver(platform::NotifyQueue::MainQueue, [weak, registration](platform::AppRef app) {
      auto self = weak.lock();
      // A notification queued before its registration was removed is dropped.
      if (!self || !app || (*self)->registrations_ != registration || !(*self)->activation_) return;
      (*self)->switched(*app);
    });
    if (auto front = workspace.frontmostApplication()) follow(front->pid());
    return {{"ok", true}};
  }
  if (activation_) {
    platform::get<platform::Workspace>().removeObserver(*activation_);
    activation_.reset();
  }
  watchTitle(std::nullopt);
  dropObserver();
  pid_ = 0;
  return {{"ok", true}};
}

void FocusWatch::switched(const platform::RunningApp& app) {
  Json line = System::describe(app);
  line.erase("ok");
  line["event"] = "focus.app";
  sink_(line);
  follow(app.pid());
}

void FocusWatch::follow(pid_t pid) {
  watchTitle(std::nullopt);
  dropObserver();
  pid_ = pid;
  auto& ax = platform::get<platform::Accessibility>();
  std::unique_ptr<platform::AXObserver> observer;
  std::weak_ptr<FocusWatch*> weak = self_;
  auto callback = [weak](const platform::AXElement& element, const std::string& notification) {
    auto self = weak.lock();
    if (!self) return;
    (*self)->notice(notification, element);
  };
  // Without an observer the watch stays silent until the next activation.
  if (ax.createObserver(pid, callback, observer) != platform::ax::kSuccess || !observer) return;
  observer_ = std::move(observer);
  auto application = ax.application(pid);
  ax.setMessagingTimeout(application, kMessagingTimeout);
  observer_->add(application, kFocusedWindowChanged);
  observer_->attachToMainRunLoop();
  watchTitle(AXRead::element(application, "AXFocusedWindow"));
}

void FocusWatch::watchTitle(const std::optional<platform::AXElement>& element) {
  if (observer_ && window_) observer_->remove(*window_, kTitleChanged);
  window_ = element;
  lastTitle_.reset();
  if (!observer_ || !element) return;
  platform::get<platform::Accessibility>().setMessagingTimeout(*element, kMessagingTimeout);
  observer_->add(*element, kTitleChanged);
  lastTitle_ = titleOf(*element);
}

void FocusWatch::notice(const std::string& name, const platform::AXElement& element) {
  if (name == kFocusedWindowChanged) {
    // A late or repeated notice about the window already followed is no
    // change (some platforms repeat the activation of a window).
    if (window_ && element == *window_) return;
    watchTitle(element);
    emit("focus.window", element, lastTitle_);
    return;
  }
  if (name == kTitleChanged) {
    // A background window of the same application is not the watched one.
    if (!window_ || !(element == *window_)) return;
    auto title = titleOf(element);
    if (sameTitle(title, lastTitle_)) return;
    lastTitle_ = title;
    emit("focus.title", element, title);
  }
}

void FocusWatch::emit(const char* event, const platform::AXElement& window, const std::optional<std::string>& title) {
  Json line = {{"event", event}, {"pid", pid_}};
  if (title && !isPrivateWindow(pid_, window, *title)) line["title"] = *title;
  sink_(line);
}

void FocusWatch::dropObserver() {
  if (!observer_) return;
  observer_->detachFromMainRunLoop();
  observer_.reset();
}

}  // namespace orvik
