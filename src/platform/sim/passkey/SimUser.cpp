/*
 * Simulates the person answering confirmation prompts. evaluateAccessControl records each prompt
 * and takes the front queued answer, or the standing answer when the queue is empty. It then
 * either parks the reply (for `never`) or hands it to deliver, which posts it through replies_
 * instead of calling it directly. answerWaiting later releases parked replies with a real answer,
 * and the destructor releases them with a system cancel. All members are guarded by mutex_, and
 * deliver is always called after the lock is released.
 */
#include "platform/sim/passkey/SimUser.h"

namespace orvik::sim {

SimUser::~SimUser() {
  // The service promises every reply exactly once; a prompt nobody answered
  // is withdrawn by the system.
  answerWaiting(UserAnswer::failWith(platform::ConfirmationCode::systemCancel));
}

void SimUser::setAnswer(UserAnswer answer) {
  std::lock_guard lock(mutex_);
  standing_ = answer;
}

void SimUser::queueAnswer(UserAnswer answer) {
  std::lock_guard lock(mutex_);
  queued_.push_back(answer);
}

std::vector<ConfirmationPrompt> SimUser::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::shared_ptr<platform::AuthenticationContext> SimUser::makeContext() {
  return std::make_shared<platform::AuthenticationContext>();
}

void SimUser::evaluateAccessControl(std::shared_ptr<platform::AuthenticationContext> context,
                                    const platform::AccessControl& control, platform::AccessOperation operation,
                                    const std::string& reason,
                                    std::function<void(std::optional<platform::ConfirmationError>)> reply) {
  UserAnswer answer;
  {
    std::lock_guard lock(mutex_);
    prompts_.push_back({reason, operation, control});
    // A queued answer is used up by one prompt: with one queued cancel and a standing confirm, the
    // first prompt is cancelled and every later one confirmed.
    if (!queued_.empty()) {
      answer = queued_.front();
      queued_.pop_front();
    } else {
      answer = standing_;
    }
    if (answer.kind == UserAnswer::Kind::never) {
      // Parked under the same lock that answerWaiting takes to swap waiting_ out, so a reply
      // parked here cannot be missed by a concurrent answerWaiting.
      waiting_.push_back({std::move(context), control, operation, std::move(reply)});
      return;
    }
  }
  deliver({std::move(context), control, operation, std::move(reply)}, answer);
}

void SimUser::answerWaiting(UserAnswer answer) {
  // Returning early keeps the parked replies parked rather than taking them out with nothing to
  // deliver.
  if (answer.kind == UserAnswer::Kind::never) return;
  std::vector<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    // The swap empties waiting_ under the lock; the replies are then delivered outside it.
    waiting.swap(waiting_);
  }
  for (auto& entry : waiting) deliver(std::move(entry), answer);
}

void SimUser::deliver(Waiting waiting, UserAnswer answer) {
  // The lambda owns the moved Waiting, so the reply and the context stay alive until the posted
  // task runs.
  replies_.post([waiting = std::move(waiting), answer] {
    if (answer.kind == UserAnswer::Kind::confirm) {
      // Only a confirmation marks the context with this control and operation; a null context is
      // skipped, but the reply is still sent.
      if (waiting.context) waiting.context->recordConfirmation(waiting.control, waiting.operation);
      waiting.reply(std::nullopt);
    } else {
      // Every non-confirm answer becomes an error carrying its code, so cancel() reports
      // ConfirmationCode::userCancel and the destructor reports systemCancel.
      waiting.reply(platform::ConfirmationError{answer.code, "simulated user: code " + std::to_string(answer.code)});
    }
  });
}

}  // namespace orvik::sim
