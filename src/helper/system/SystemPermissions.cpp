/*
 * Answers "permissions". An optional request names one permission to ask for; then every
 * permission is read back into one reply. Contacts and automation states are mapped to not_asked,
 * denied, restricted, granted or not_running. main calls the same function with no request for
 * "permissions-now", which is the output screenRecordingNow parses.
 */
#include "helper/meeting/MeetingAudioAccess.h"
#include "helper/protocol/Refusal.h"
#include "helper/system/System.h"
#include "platform/ContactsStore.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

namespace orvik::System {
namespace {

std::string contactsStatus() {
  // A desktop without an address book the helper can read: nothing to grant.
  if (!platform::has<platform::ContactsStore>()) return "restricted";
  // Every status other than the three named ones reports granted.
  switch (platform::get<platform::ContactsStore>().authorizationStatus()) {
    case platform::ContactsAuthorization::notDetermined:
      return "not_asked";
    case platform::ContactsAuthorization::restricted:
      return "restricted";
    case platform::ContactsAuthorization::denied:
      return "denied";
    default:
      return "granted";
  }
}

std::string automationState(const std::string& bundleId) {
  bool addressBuilt = false;
  int32_t result = platform::get<platform::Permissions>().automationPermission(bundleId, addressBuilt);
  // Without a built address the result code is ignored. That case and any unlisted code both
  // report not_running.
  if (!addressBuilt) return "not_running";
  switch (result) {
    case platform::automation::kGranted:
      return "granted";
    case platform::automation::kNotPermitted:
      return "denied";
    case platform::automation::kWouldRequireUserConsent:
      return "not_asked";
    default:
      return "not_running";
  }
}

}  // namespace

Json permissions(const std::optional<Json>& request, const std::vector<std::string>& automationOf) {
  auto& permissions = platform::get<platform::Permissions>();
  if (request) {
    // A request that is not a string, or names an unknown permission, refuses before anything is
    // reported.
    if (!request->is_string()) throw Refusal{"bad_request"};
    const auto& name = request->get_ref<const std::string&>();
    // Nothing waits for the user's answer; the next reply shows it.
    if (name == "accessibility") {
      permissions.accessibilityTrustedWithPrompt();
    } else if (name == "input_monitoring") {
      permissions.requestListenEventAccess();
    } else if (name == "screen_recording") {
      permissions.requestScreenCaptureAccess();
    } else if (name == "meeting_audio") {
      MeetingAudioAccess::request();
    } else {
      throw Refusal{"bad_request"};
    }
  }
  Json automation = Json::object();
  // Each bundle identifier becomes one key; a duplicate is asked again and overwrites the same
  // key.
  for (const auto& bundleId : automationOf) automation[bundleId] = automationState(bundleId);
  return {{"ok", true},
          {"accessibility", permissions.accessibilityTrusted()},
          {"input_monitoring", permissions.listenEventAccess() == platform::HIDAccess::Granted},
          {"screen_recording", permissions.screenCaptureAccess()},
          {"meeting_audio", MeetingAudioAccess::status()},
          {"contacts", contactsStatus()},
          {"automation", std::move(automation)}};
}

}  // namespace orvik::System
