#pragma once
// The last element each application reported focused and the last window
// reported activated, from the bus's events. A hint only: readers check it
// against the element's current state. Thread-safe.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>

namespace orvik::atspi {

class FocusTracker {
 public:
  void focused(pid_t pid, uint64_t node) {
    std::lock_guard lock(mutex_);
    focused_[pid] = node;
  }
  void activated(pid_t pid, uint64_t window) {
    std::lock_guard lock(mutex_);
    active_ = {pid, window};
  }
  std::optional<uint64_t> focusedIn(pid_t pid) const {
    std::lock_guard lock(mutex_);
    auto it = focused_.find(pid);
    if (it == focused_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::pair<pid_t, uint64_t>> lastActivated() const {
    std::lock_guard lock(mutex_);
    return active_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, uint64_t> focused_;
  std::optional<std::pair<pid_t, uint64_t>> active_;
};

}  // namespace orvik::atspi
