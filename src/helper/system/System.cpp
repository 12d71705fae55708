/*
 * Builds replies that several commands share. describe names an application; frontmost adds the
 * front window's bounds; secureInput reports secure keyboard entry and the screen-capture grant.
 * screenRecordingNow starts a second copy of the program with "permissions-now" and reads its JSON
 * reply, so the grant is the one a newly started process sees.
 */
#include "helper/system/System.h"

#include "helper/protocol/Output.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/FrontWindow.h"
#include "platform/ChildProcesses.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/TextInput.h"

namespace orvik::System {

namespace {
constexpr auto kPermissionsChildTimeout = std::chrono::seconds(3);
}

Json describe(const platform::RunningApp& app) {
  auto name = app.localizedName();
  auto bundleId = app.bundleIdentifier();
  // The name falls back to the bundle identifier, then to an empty string, so "app" is always a
  // string.
  Json reply = {{"ok", true}, {"app", name ? *name : bundleId ? *bundleId : std::string()}, {"pid", app.pid()}};
  if (bundleId) reply["bundle_id"] = *bundleId;
  return reply;
}

Json frontmost() {
  auto app = platform::get<platform::Workspace>().frontmostApplication();
  if (!app) throw Refusal{"no_frontmost_app"};
  Json reply = describe(*app);
  // A frame not found within kFrontWindowWait leaves "window_bounds" out instead of failing the
  // reply.
  if (auto frame = FrontWindow::frameWithin(app->pid(), kFrontWindowWait)) reply["window_bounds"] = wireBounds(*frame);
  return reply;
}

bool secureInputOn() { return platform::get<platform::TextInput>().isSecureEventInputEnabled(); }

std::optional<pid_t> frontmostPid() {
  auto app = platform::get<platform::Workspace>().frontmostApplication();
  if (!app) return std::nullopt;
  return app->pid();
}

Json secureInput() {
  return {{"ok", true},
          {"enabled", secureInputOn()},
          {"screen_recording", platform::get<platform::Permissions>().screenCaptureAccess()}};
}

std::optional<bool> screenRecordingNow() {
  auto executable = platform::get<platform::SystemInfo>().mainExecutablePath();
  if (!executable) return std::nullopt;
  support::ChildCommand child;
  child.path = *executable;
  child.args = {"permissions-now"};
  child.in = support::Stdio::Null;
  child.out = support::Stdio::Pipe;
  child.err = support::Stdio::Null;
  auto result = platform::get<platform::ChildProcesses>().run(child, kPermissionsChildTimeout);
  // A failed launch, a 3-second time-out or a non-zero exit gives none, never false.
  if (!result.launched || result.timedOut || result.exitStatus != 0) return std::nullopt;
  auto reply = support::parseJson(result.out);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto ok = reply->find("ok");
  // Only "ok" true together with a boolean "screen_recording" yields a value; malformed or partial
  // JSON is none.
  if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  auto granted = reply->find("screen_recording");
  if (granted == reply->end() || !granted->is_boolean()) return std::nullopt;
  return granted->get<bool>();
}

}  // namespace orvik::System
