#pragma once
// Privacy permissions: checks and the system prompts that request them.
// Calls return at once (prompts are asynchronous; nothing waits for the
// user's answer) and are callable from any thread.
//
// Every backend provides this service.
#include <cstdint>
#include <string>

namespace orvik::platform {

enum class HIDAccess : uint32_t { Granted = 0, Denied = 1, Unknown = 2 };

// Apple-Events-style automation check results (platform values).
namespace automation {
inline constexpr int32_t kGranted = 0;
inline constexpr int32_t kNotPermitted = -1743;
inline constexpr int32_t kWouldRequireUserConsent = -1744;
inline constexpr int32_t kProcessNotFound = -600;
}  // namespace automation

class Permissions {
 public:
  virtual ~Permissions() = default;

  // Whether this process may use the accessibility interface.
  virtual bool accessibilityTrusted() = 0;
  // Shows the accessibility prompt when not trusted; the answer is unused.
  virtual bool accessibilityTrustedWithPrompt() = 0;

  // Whether this process may observe keyboard input (input monitoring).
  virtual HIDAccess listenEventAccess() = 0;
  // Shows the input-monitoring prompt when undecided; the current answer.
  virtual bool requestListenEventAccess() = 0;

  // Screen recording as this process sees it (cached at process start, as
  // the platform does: a grant made later shows only in a new process).
  virtual bool screenCaptureAccess() = 0;
  // Shows the screen-recording prompt when not granted; the current answer.
  virtual bool requestScreenCaptureAccess() = 0;

  // Whether this process may post synthetic input events.
  virtual bool postEventAccess() = 0;

  // Automation permission towards the application with this bundle
  // identifier, without asking the user. Returns a code of `automation`;
  // `addressBuilt` is false when the target address could not be built.
  virtual int32_t automationPermission(const std::string& bundleId, bool& addressBuilt) = 0;
};

}  // namespace orvik::platform
