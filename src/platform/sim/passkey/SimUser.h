#pragma once
// The simulated person in front of the device, as far as confirmation prompts
// go. Each prompt takes the next queued answer, or the standing answer when
// the queue is empty. Every prompt is recorded with the reason shown.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserConfirmation.h"
#include "platform/sim/core/AsyncReplies.h"

namespace orvik::sim {

struct UserAnswer {
  enum class Kind { confirm, fail, never };
  Kind kind = Kind::confirm;
  int64_t code = 0;  // the error code for `fail`

  static UserAnswer confirm() { return {Kind::confirm, 0}; }
  static UserAnswer cancel() { return {Kind::fail, platform::ConfirmationCode::userCancel}; }
  static UserAnswer failWith(int64_t code) { return {Kind::fail, code}; }
  static UserAnswer never() { return {Kind::never, 0}; }
};

struct ConfirmationPrompt {
  std::string reason;
  platform::AccessOperation operation;
  platform::AccessControl control;
};

class SimUser : public platform::UserConfirmation {
 public:
  ~SimUser() override;

  void setAnswer(UserAnswer answer);
  void queueAnswer(UserAnswer answer);
  std::vector<ConfirmationPrompt> prompts() const;
  // Answers the prompts left waiting by `never` with `answer` (a `never`
  // answer here is ignored).
  void answerWaiting(UserAnswer answer);

  std::shared_ptr<platform::AuthenticationContext> makeContext() override;
  void evaluateAccessControl(std::shared_ptr<platform::AuthenticationContext> context,
                             const platform::AccessControl& control, platform::AccessOperation operation,
                             const std::string& reason,
                             std::function<void(std::optional<platform::ConfirmationError>)> reply) override;

 private:
  struct Waiting {
    std::shared_ptr<platform::AuthenticationContext> context;
    platform::AccessControl control;
    platform::AccessOperation operation;
    std::function<void(std::optional<platform::ConfirmationError>)> reply;
  };
  void deliver(Waiting waiting, UserAnswer answer);

  mutable std::mutex mutex_;
  UserAnswer standing_ = UserAnswer::confirm();
  std::deque<UserAnswer> queued_;
  std::vector<ConfirmationPrompt> prompts_;
  std::vector<Waiting> waiting_;
  AsyncReplies replies_;
};

}  // namespace orvik::sim
