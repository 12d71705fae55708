#pragma once
// Asking the user to confirm an operation on a protected key (user presence:
// a fingerprint or the account password).
//
// A backend may leave this service out: "passkey-sign" then fails with
// exit status 1.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AccessControl.h"

namespace orvik::platform {

// Why the user did not confirm. Codes are the platform's authentication error
// codes (below); the description is for diagnostics only.
struct ConfirmationError {
  int64_t code = 0;
  std::string description;
};

namespace ConfirmationCode {
constexpr int64_t authenticationFailed = -1;
constexpr int64_t userCancel = -2;
constexpr int64_t userFallback = -3;
constexpr int64_t systemCancel = -4;
constexpr int64_t passcodeNotSet = -5;
constexpr int64_t biometryNotAvailable = -6;
constexpr int64_t biometryNotEnrolled = -7;
constexpr int64_t biometryLockout = -8;
constexpr int64_t appCancel = -9;
constexpr int64_t invalidContext = -10;
constexpr int64_t notInteractive = -1004;
}  // namespace ConfirmationCode

class UserConfirmation {
 public:
  virtual ~UserConfirmation() = default;

  // A fresh context holding no confirmation yet; never null.
  virtual std::shared_ptr<AuthenticationContext> makeContext() = 0;

  // Shows `reason` and asks the user to allow `operation` under `control`.
  // Returns at once; `reply` runs exactly once, on a thread of the service
  // (never inside this call), with no error when the user confirmed. On
  // success the confirmation is recorded in `context` before `reply` runs.
  // The user may take arbitrarily long to answer.
  virtual void evaluateAccessControl(std::shared_ptr<AuthenticationContext> context, const AccessControl& control,
                                     AccessOperation operation, const std::string& reason,
                                     std::function<void(std::optional<ConfirmationError>)> reply) = 0;
};

}  // namespace orvik::platform
