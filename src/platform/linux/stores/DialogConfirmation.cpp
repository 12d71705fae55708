#include "platform/linux/stores/DialogConfirmation.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/ChildProcess.h"

namespace orvik::linux_stores {
namespace {

using platform::ConfirmationError;
namespace Code = platform::ConfirmationCode;

// The dialog's exit statuses (tools/confirm-dialog).
constexpr int kAllowed = 0;
constexpr int kCancelled = 1;
constexpr int kClosed = 2;

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

std::optional<ConfirmationError> ask(const std::string& program, const std::string& reason,
                                     std::chrono::nanoseconds wait) {
  if (!hasDisplay()) return ConfirmationError{Code::notInteractive, "no display to show the prompt on"};
  support::ChildCommand command{program, {reason}, support::Stdio::Null, support::Stdio::Null, support::Stdio::Null, {}};
  auto result = support::runChild(command, wait);
  if (!result.launched) return ConfirmationError{Code::notInteractive, "the prompt did not start: " + result.launchError};
  if (result.timedOut) return ConfirmationError{Code::appCancel, "nobody answered the prompt in time"};
  switch (result.exitStatus) {
    case kAllowed:
      return std::nullopt;
    case kCancelled:
      return ConfirmationError{Code::userCancel, "the user cancelled"};
    case kClosed:
      return ConfirmationError{Code::userCancel, "the user closed the prompt"};
    default:
      if (result.termSignal != 0) return ConfirmationError{Code::systemCancel, "the prompt was ended"};
      return ConfirmationError{Code::notInteractive, "the prompt could not be shown"};
  }
}

std::chrono::nanoseconds configuredWait() {
  const char* text = std::getenv("ORVIK_CONFIRM_TIMEOUT");
  if (text == nullptr || text[0] == '\0') return DialogConfirmation::kDefaultWait;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  // Anything but a positive number of seconds (up to a day) is ignored.
  if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
    return DialogConfirmation::kDefaultWait;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<DialogConfirmation> DialogConfirmation::besideProgram() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without our own path the prompt cannot start: notInteractive when asked.
  std::string program = error ? std::string() : (self.parent_path() / "orvik_confirm_dialog").string();
  return std::make_shared<DialogConfirmation>(std::move(program), configuredWait());
}

std::shared_ptr<platform::AuthenticationContext> DialogConfirmation::makeContext() {
  return std::make_shared<platform::AuthenticationContext>();
}

void DialogConfirmation::evaluateAccessControl(std::shared_ptr<platform::AuthenticationContext> context,
                                               const platform::AccessControl& control,
                                               platform::AccessOperation operation, const std::string& reason,
                                               std::function<void(std::optional<ConfirmationError>)> reply) {
  // Detached: the caller waits on the reply, not on the thread, and may give
  // up first; the thread then finishes (the dialog is bounded) on its own.
  std::thread([program = program_, wait = wait_, context = std::move(context), control, operation, reason,
               reply = std::move(reply)] {
    auto error = ask(program, reason, wait);
    if (!error && context) context->recordConfirmation(control, operation);
    reply(std::move(error));
  }).detach();
}

}  // namespace orvik::linux_stores
