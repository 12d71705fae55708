/*
 * Answers permission queries from the World's configured permissions. The request variants also
 * record a "prompt" event whenever the permission is not already granted, and automation checks
 * are recorded on every call before falling back to the world's running apps.
 */
#include "platform/sim/desktop/SimPermissions.h"

namespace orvik::sim {

bool SimPermissions::accessibilityTrusted() { return world_->permissions().accessibility; }

bool SimPermissions::accessibilityTrustedWithPrompt() {
  bool trusted = world_->permissions().accessibility;
  // A request never changes the grant. It only leaves a record, so tests can check that a prompt
  // would have appeared.
  if (!trusted) world_->record("prompt", {{"permission", "accessibility"}});
  return trusted;
}

platform::HIDAccess SimPermissions::listenEventAccess() { return world_->permissions().inputMonitoring; }

bool SimPermissions::requestListenEventAccess() {
  auto access = world_->permissions().inputMonitoring;
  if (access != platform::HIDAccess::Granted) world_->record("prompt", {{"permission", "input_monitoring"}});
  return access == platform::HIDAccess::Granted;
}

bool SimPermissions::screenCaptureAccess() { return world_->permissions().screenRecording; }

bool SimPermissions::requestScreenCaptureAccess() {
  bool granted = world_->permissions().screenRecording;
  if (!granted) world_->record("prompt", {{"permission", "screen_recording"}});
  return granted;
}

bool SimPermissions::postEventAccess() { return world_->permissions().postEvents; }

int32_t SimPermissions::automationPermission(const std::string& bundleId, bool& addressBuilt) {
  auto permissions = world_->permissions();
  world_->record("automation_check", {{"bundle_id", bundleId}});
  // Bundle ids listed in automationAddressFails report kProcessNotFound with addressBuilt false,
  // before the configured table is consulted.
  addressBuilt = !permissions.automationAddressFails.count(bundleId);
  if (!addressBuilt) return platform::automation::kProcessNotFound;
  auto it = permissions.automation.find(bundleId);
  if (it != permissions.automation.end()) return it->second;
  // Not configured: granted when an application with that identifier runs.
  std::lock_guard lock(world_->mutex());
  for (const auto& [pid, app] : world_->apps()) {
    // A matching app that has terminated is skipped, so only a live one yields
    // kWouldRequireUserConsent; with no live match the result is kProcessNotFound.
    if (app.bundleId == bundleId && !app.terminated) return platform::automation::kWouldRequireUserConsent;
  }
  return platform::automation::kProcessNotFound;
}

}  // namespace orvik::sim
