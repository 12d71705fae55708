#pragma once
// Warming up the accessibility connection to an application before the
// user's first request about it: a throw-away read on a queue of its own, so
// that a hung application holds up nothing else.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Workspace.h"
#include "support/Queue.h"

namespace orvik {

class WarmUp {
 public:
  WarmUp() = default;
  // Stops warming applications as they come to the front. The server never
  // destroys its warm-up: a read blocked on a hung application may still run.
  ~WarmUp();
  WarmUp(const WarmUp&) = delete;
  WarmUp& operator=(const WarmUp&) = delete;

  // A throw-away "AXRole" read of the application on the warming queue,
  // waited for at most `within`. Any thread.
  void warm(pid_t pid, std::chrono::nanoseconds within);

  // From now on, every application that becomes active is warmed up.
  void warmEachFrontApp();

 private:
  // Created on first use: a test that never warms starts no thread.
  support::Queue& queue();

  std::once_flag created_;
  std::unique_ptr<support::SerialQueue> queue_;
  std::optional<platform::ObserverToken> activations_;
};

}  // namespace orvik
