#pragma once
// Observer registrations and their delivery: an event from the bus is
// matched against what each observer added and handed to the main queue,
// where the callback runs if its observer is still attached. Thread-safe.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/Accessibility.h"

namespace orvik::atspi {

class Observers : public std::enable_shared_from_this<Observers> {
 public:
  uint64_t create(pid_t pid, platform::AXObserverCallback callback);
  void destroy(uint64_t id);
  platform::AXError add(uint64_t id, const platform::AXElement& element, const std::string& notification);
  platform::AXError remove(uint64_t id, const platform::AXElement& element, const std::string& notification);
  void attach(uint64_t id, bool attached);

  // A change in process `pid`: `registeredOn` is the element the
  // notification is added on, `about` the element the callback gets.
  void deliver(pid_t pid, const platform::AXElement& registeredOn, const std::string& notification,
               const platform::AXElement& about);

  static bool supported(const std::string& notification);

 private:
  struct Entry {
    pid_t pid;
    platform::AXObserverCallback callback;
    bool attached = false;
    std::set<std::pair<uint64_t, std::string>> added;
  };
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> entries_;
};

// The port's observer object over one registration.
class Observer : public platform::AXObserver {
 public:
  Observer(std::shared_ptr<Observers> observers, uint64_t id) : observers_(std::move(observers)), id_(id) {}
  ~Observer() override { observers_->destroy(id_); }
  platform::AXError add(const platform::AXElement& element, const std::string& notification) override {
    return observers_->add(id_, element, notification);
  }
  platform::AXError remove(const platform::AXElement& element, const std::string& notification) override {
    return observers_->remove(id_, element, notification);
  }
  void attachToMainRunLoop() override { observers_->attach(id_, true); }
  void detachFromMainRunLoop() override { observers_->attach(id_, false); }

 private:
  std::shared_ptr<Observers> observers_;
  uint64_t id_;
};

}  // namespace orvik::atspi
