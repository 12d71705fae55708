/*
 * Keeps observer registrations, keyed by id, under one mutex and delivers matching bus events
 * through the main queue. create hands out an id, add and remove edit that observer's set of
 * (node, notification) pairs, attach turns delivery on or off, and destroy drops the id. deliver
 * only queues work; each queued block looks the registration up again under the lock, copies the
 * callback, and calls it after the lock is released.
 */
#include "platform/linux/atspi/Observers.h"

#include "support/Queue.h"

namespace orvik::atspi {

namespace ax = platform::ax;

bool Observers::supported(const std::string& notification) {
  static const std::set<std::string> kSupported{
      "AXFocusedWindowChanged", "AXMainWindowChanged", "AXFocusedUIElementChanged", "AXTitleChanged",
      "AXWindowCreated",        "AXValueChanged",      "AXSelectedTextChanged",     "AXUIElementDestroyed"};
  return kSupported.count(notification) != 0;
}

uint64_t Observers::create(pid_t pid, platform::AXObserverCallback callback) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1, so the following creates do not hand a destroyed id out again.
  uint64_t id = next_++;
  entries_[id] = Entry{pid, std::move(callback), false, {}};
  return id;
}

void Observers::destroy(uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

platform::AXError Observers::add(uint64_t id, const platform::AXElement& element, const std::string& notification) {
  // Node 0 is an application handle not yet on the bus, which cannot carry registrations.
  if (element.node == 0) return ax::kInvalidUIElement;
  if (!supported(notification)) return ax::kNotificationUnsupported;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return ax::kInvalidUIElementObserver;
  // The set rejects a second identical pair.
  if (!it->second.added.emplace(element.node, notification).second) return ax::kNotificationAlreadyRegistered;
  return ax::kSuccess;
}

platform::AXError Observers::remove(uint64_t id, const platform::AXElement& element, const std::string& notification) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return ax::kInvalidUIElementObserver;
  return it->second.added.erase({element.node, notification}) ? ax::kSuccess : ax::kNotificationNotRegistered;
}

void Observers::attach(uint64_t id, bool attached) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.attached = attached;
}

void Observers::deliver(pid_t pid, const platform::AXElement& registeredOn, const std::string& notification,
                        const platform::AXElement& about) {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) {
    if (entry.pid != pid || !entry.added.count({registeredOn.node, notification})) continue;
    // The observer may be detached or gone when the block runs; checked there.
    support::mainQueue().async([weak = weak_from_this(), id = id, notification, about] {
      auto self = weak.lock();
      if (!self) return;
      platform::AXObserverCallback callback;
      {
        std::lock_guard lock(self->mutex_);
        auto it = self->entries_.find(id);
        if (it == self->entries_.end() || !it->second.attached) return;
        // Copied so the callback runs outside the lock and can call back into Observers, for
        // example to remove itself, without deadlock.
        callback = it->second.callback;
      }
      callback(about, notification);
    });
  }
}

}  // namespace orvik::atspi
