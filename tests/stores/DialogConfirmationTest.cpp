// The passkey prompt on the desktop, answered through the accessibility bus
// as a person (or a screen reader) would: allow, cancel, close, ignore.
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "DialogDriver.h"
#include "StoresDesktop.h"
#include "platform/linux/stores/DialogConfirmation.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using platform::ConfirmationError;
namespace Code = platform::ConfirmationCode;

// The context records confirmation for this policy and operation pair, and hasConfirmed is asked
// with the same pair.
const platform::AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly,
                                      platform::kAccessControlPrivateKeyUsage | platform::kAccessControlUserPresence};

// No error means the person confirmed. The context is kept so hasConfirmed can be checked
// afterwards.
struct Asked {
  std::optional<ConfirmationError> error;
  std::shared_ptr<platform::AuthenticationContext> context;
};

// Shows the prompt and, while it is up, runs `person` (which answers it).
Asked ask(std::chrono::nanoseconds wait, const std::string& reason, const std::function<void()>& person) {
  // wait is how long the prompt waits for an answer before ending with appCancel, as the ignored
  // case shows.
  linux_stores::DialogConfirmation prompt(ORVIK_CONFIRM_DIALOG_PROGRAM, wait);
  Asked asked;
  asked.context = prompt.makeContext();
  // The completion hands its result through a promise, so the test can wait for it wherever the
  // completion runs.
  std::promise<std::optional<ConfirmationError>> answered;
  prompt.evaluateAccessControl(asked.context, kPolicy, platform::AccessOperation::useKeySign, reason,
                               [&](std::optional<ConfirmationError> error) { answered.set_value(std::move(error)); });
  // person runs only after evaluateAccessControl returns. That call must therefore return before
  // the prompt is answered, or nobody could answer it.
  person();
  auto future = answered.get_future();
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
  asked.error = future.get();
  return asked;
}

TEST(DialogConfirmation, ThePersonsAnswerDecidesAndTheReasonIsShown) {
  struct Case {
    const char* press;
    std::optional<int64_t> code;  // none: confirmed
  };
  // Allow must confirm with no error; Cancel must end with userCancel.
  for (const Case& c : {Case{"Allow", std::nullopt}, Case{"Cancel", Code::userCancel}}) {
    support::ChildResult seen;
    auto asked = ask(60s, "Sign in to the assistant", [&] { seen = answerDialog(c.press); });
    ASSERT_EQ(seen.exitStatus, 0) << seen.err;
    EXPECT_NE(seen.out.find("Sign in to the assistant"), std::string::npos) << seen.out;
    EXPECT_EQ(asked.error ? std::optional<int64_t>(asked.error->code) : std::nullopt, c.code) << c.press;
    // Confirmation is recorded only when allowed: !c.code is true for Allow's empty code.
    EXPECT_EQ(asked.context->hasConfirmed(kPolicy, platform::AccessOperation::useKeySign), !c.code) << c.press;
  }
}

TEST(DialogConfirmation, ClosingTheWindowCancelsAndNoAnswerInTimeEndsThePrompt) {
  auto closed = ask(60s, "Close me", [] { EXPECT_TRUE(closeDialog()); });
  ASSERT_TRUE(closed.error);
  // Closing the window counts as the user's cancel, not the application's.
  EXPECT_EQ(closed.error->code, Code::userCancel);

  auto ignored = ask(1500ms, "Nobody is there", [] {});
  ASSERT_TRUE(ignored.error);
  // No answer within 1500 ms ends the prompt as appCancel and leaves nothing confirmed.
  EXPECT_EQ(ignored.error->code, Code::appCancel);
  EXPECT_FALSE(ignored.context->hasConfirmed(kPolicy, platform::AccessOperation::useKeySign));
}

TEST(DialogConfirmation, WithoutADisplayTheUserCannotBeAsked) {
  // DISPLAY is removed only around the prompt and restored before the assertions, so a failing
  // check cannot leave later tests without it.
  std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  auto asked = ask(5s, "why", [] {});
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(asked.error);
  EXPECT_EQ(asked.error->code, Code::notInteractive);
}

}  // namespace
}  // namespace orvik::test
