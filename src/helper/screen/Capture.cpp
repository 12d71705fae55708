#include "helper/screen/Capture.h"

#include "helper/focus/Selection.h"
#include "helper/focus/Target.h"
#include "helper/protocol/Output.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/BrowserControls.h"
#include "helper/screen/Browsers.h"
#include "helper/screen/WebAddress.h"
#include "helper/screen/WindowPicture.h"
#include "helper/screen/WindowPicturePng.h"
#include "helper/system/System.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "support/Base64.h"
#include "support/Text.h"

namespace orvik::Capture {
namespace {

using support::Json;

void clearState(std::optional<SelectionPolicy>& policy) {
  Target::captured().reset();
  policy.reset();
}

Json withNoImage(Json reply, const std::string& code) {
  reply["no_image"] = code;
  return reply;
}

bool blocksAddress(const Blocklist& blocked, const std::optional<std::string>& url) {
  if (!url) return false;
  auto host = WebAddress::host(*url);
  return host && blocked.blocksHost(*host);
}

}  // namespace

std::optional<std::string> privacyRefusal(const platform::RunningApp& app, const FrontWindow& window,
                                          const Blocklist& blocked) {
  auto bundleId = app.bundleIdentifier();
  std::optional<BrowserControls::Scan> scan;
  if (Browsers::isChromiumOrSafari(bundleId)) scan = BrowserControls::scanning(window.pictured);
  if (auto code = Browsers::captureRefusal(bundleId, window.title, scan && scan->saysPrivate,
                                           scan && scan->scanCompleted)) {
    return code;
  }
  if (scan) {
    // Capture reports a blocked site with the code of a blocked application.
    if (blocksAddress(blocked, window.tabURL())) return "blocked_app";
    for (const auto& host : scan->hosts) {
      if (blocked.blocksHost(host)) return "blocked_app";
    }
  }
  return std::nullopt;
}

Json refused(const std::string& code, const platform::RunningApp& app, std::optional<SelectionPolicy>& policy) {
  clearState(policy);
  return withNoImage(System::describe(app), code);
}

Refusal changedTarget(std::optional<SelectionPolicy>& policy) {
  clearState(policy);
  return Refusal{"target_changed"};
}

Json picture(const FrontWindow& window, pid_t pid) {
  if (!window.frame) return {{"no_image", "no_window"}};
  auto number = WindowPicture::windowNumber(pid, *window.frame);
  if (!number) return {{"no_image", "no_window"}};
  if (!platform::get<platform::Permissions>().screenCaptureAccess()) return {{"no_image", "screen_recording_denied"}};
  auto data = WindowPicture::png(*number, WindowPicture::jpeg);
  if (!data) {
    // A grant withdrawn since this process started shows only in a new one.
    if (System::screenRecordingNow() == false) return {{"no_image", "screen_recording_denied"}};
    return {{"no_image", "capture_failed"}};
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data->data()), data->size());
  return {{"image", {{"media_type", "image/jpeg"}, {"data", support::base64Encode(bytes)}}},
          {"bounds", wireBounds(*window.frame)}};
}

Json take(const Blocklist& blocked, const std::optional<std::string>& expectedApp, ExposedApps& exposed,
          std::optional<SelectionPolicy>& policy) {
  clearState(policy);
  auto app = platform::get<platform::Workspace>().frontmostApplication();
  if (!app) throw Refusal{"no_frontmost_app"};
  pid_t pid = app->pid();
  auto bundleId = app->bundleIdentifier();
  if (expectedApp) {
    auto name = app->localizedName();
    std::string shown = name ? *name : bundleId ? *bundleId : std::string();
    if (!support::canonicallyEqual(shown, *expectedApp)) throw Refusal{"target_changed"};
  }
  Json reply = System::describe(*app);

  if (System::secureInputOn()) return withNoImage(reply, "secure_input");
  if (auto code = Browsers::captureRefusal(bundleId, std::nullopt, false, true)) return withNoImage(reply, *code);
  if (blocked.blocksApp(*app)) return withNoImage(reply, "blocked_app");

  bool isBrowser = Browsers::isChromiumOrSafari(bundleId);
  if (isBrowser) exposed.expose(*app);
  auto window = FrontWindow::of(pid);
  if (auto code = privacyRefusal(*app, window, blocked)) return refused(*code, *app, policy);
  std::optional<std::string> url;
  if (isBrowser) url = window.tabURL();
  if (System::secureInputOn()) return withNoImage(reply, "secure_input");
  if (blocksAddress(blocked, url)) return withNoImage(reply, "blocked_app");
  if (window.title) reply["title"] = *window.title;
  if (url) reply["url"] = *url;

  auto token = Target::remember(pid, window, url, isBrowser);
  std::optional<std::string> target;
  if (token && Target::field(*token)) target = token;
  if (auto selected = Selection::read(pid, isBrowser)) reply["selection"] = *selected;

  if (auto code = privacyRefusal(*app, FrontWindow::of(pid), blocked)) return refused(*code, *app, policy);
  Json pictured = picture(window, pid);
  auto later = FrontWindow::of(pid);
  if (auto code = privacyRefusal(*app, later, blocked)) return refused(*code, *app, policy);

  bool changed = System::frontmostPid() != pid || System::secureInputOn() || window.pictured != later.pictured ||
                 (isBrowser && later.tabURL() != url) || (token && !Target::selectionPID(*token));
  if (changed) {
    Target::captured().reset();
    throw Refusal{"target_changed"};
  }
  if (token) {
    reply["selection_target"] = *token;
    policy = SelectionPolicy{*token, blocked};
  }
  if (target) reply["target"] = *token;
  for (auto& [key, value] : pictured.items()) reply[key] = value;
  return reply;
}

Json selection(const std::string& target, std::optional<SelectionPolicy>& policy) {
  if (!policy || policy->token != target) throw changedTarget(policy);
  Blocklist blocked = policy->blocked;
  auto pid = Target::selectionPID(target);
  if (!pid) throw changedTarget(policy);
  auto app = platform::get<platform::Workspace>().runningApplication(*pid);
  if (!app || app->isTerminated()) throw changedTarget(policy);
  if (privacyRefusal(*app, FrontWindow::of(*pid), blocked)) throw changedTarget(policy);
  bool isBrowser = Browsers::isChromiumOrSafari(app->bundleIdentifier());
  auto text = Selection::read(*pid, isBrowser);
  if (!Target::selectionPID(target)) throw changedTarget(policy);
  if (privacyRefusal(*app, FrontWindow::of(*pid), blocked)) throw changedTarget(policy);
  Json reply = {{"ok", true}};
  if (text) reply["selection"] = *text;
  return reply;
}

}  // namespace orvik::Capture
