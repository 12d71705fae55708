#pragma once
// The user confirms a passkey use in a dialog of ours on the desktop
// (tools/confirm-dialog): it shows the reason with "Cancel" and "Allow", and
// the answer comes back as the dialog's exit status. One dialog per request,
// run on a thread of its own; the reply arrives on that thread.
//
//   Allow                       → confirmed (recorded in the context)
//   Cancel                      → userCancel
//   window closed (or Escape)   → userCancel
//   no answer within the bound  → the dialog is closed, appCancel
//   no display / dialog missing → notInteractive
#include <chrono>
#include <memory>
#include <string>

#include "platform/UserConfirmation.h"

namespace orvik::linux_stores {

class DialogConfirmation : public platform::UserConfirmation {
 public:
  static constexpr std::chrono::seconds kDefaultWait{120};

  explicit DialogConfirmation(std::string dialogProgram, std::chrono::nanoseconds wait = kDefaultWait)
      : program_(std::move(dialogProgram)), wait_(wait) {}

  // The dialog installed beside this program (orvik_confirm_dialog), waiting
  // $ORVIK_CONFIRM_TIMEOUT seconds (a positive number) or else kDefaultWait.
  static std::shared_ptr<DialogConfirmation> besideProgram();

  std::shared_ptr<platform::AuthenticationContext> makeContext() override;
  void evaluateAccessControl(std::shared_ptr<platform::AuthenticationContext> context,
                             const platform::AccessControl& control, platform::AccessOperation operation,
                             const std::string& reason,
                             std::function<void(std::optional<platform::ConfirmationError>)> reply) override;

 private:
  std::string program_;
  std::chrono::nanoseconds wait_;
};

}  // namespace orvik::linux_stores
