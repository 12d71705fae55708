#pragma once
// The session event tap of the simulated desktop, and the keyboard and mouse
// that feed it.
//
// Injected events (from a test thread or the control channel) are delivered
// through the main queue, one block per event, in injection order, never
// inline on the injecting thread. A tap sees an event only while it is
// enabled, attached to the main run loop and the event's type is in its mask;
// the tap-disabled notices reach an attached tap whatever its mask and state.
// Every delivery is recorded: swallowed by a tap, passed on to the
// application, or never tapped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Events.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

struct TapDelivery {
  uint64_t sequence = 0;
  platform::Event event;
  // "swallowed" (a tap returned no event), "passed" (it reached the
  // application), "untapped" (no enabled tap saw it), "notice" (a
  // tap-disabled notice).
  std::string outcome;
};

class SimEventTaps : public platform::EventTaps, public std::enable_shared_from_this<SimEventTaps> {
 public:
  explicit SimEventTaps(std::shared_ptr<World> world);

  std::unique_ptr<platform::EventTapPort> createSessionTap(uint64_t eventMask, platform::TapCallback callback) override;

  // ---- input (any thread) ----
  // One raw event; a time stamp of 0 stays 0 (no time stamp).
  void inject(platform::Event event);
  // The keyboard: a modifier key (54…62, fn 63) changes the held flags and
  // sends a flags-changed event; any other key sends key down/up carrying the
  // held flags. `at` overrides the time stamp (default: now).
  void keyDown(int64_t keyCode, bool autorepeat = false, std::optional<uint64_t> at = std::nullopt);
  void keyUp(int64_t keyCode, std::optional<uint64_t> at = std::nullopt);
  // Button 0 left, 1 right, 2…7 other buttons, at a screen point.
  void mouseDown(int64_t button, platform::Point location, std::optional<uint64_t> at = std::nullopt);
  void mouseUp(int64_t button, platform::Point location, std::optional<uint64_t> at = std::nullopt);
  void mouseButton(bool down, int64_t button, platform::Point location, std::optional<uint64_t> at);
  // The system gives up on the taps: in turn with the injected events, they
  // are disabled and each attached one gets the notice (time-out or user
  // input).
  void disable(bool byTimeout);

  // ---- arranging ----
  void setCreationFails(bool fails);
  // When set, a tap's reservation of triggers is refused (another client
  // holds one), as X11 refuses a grab.
  void setReservationsRefused(bool refused);
  // When set, an event that waits longer than this for the main thread makes
  // the system disable the taps by time-out (the notice is delivered first)
  // and goes on to the application without them, as a real session does when
  // a tap's run loop is busy.
  void setTimeoutBudget(std::optional<std::chrono::milliseconds> budget);

  // ---- observing ----
  struct TapState {
    uint64_t mask = 0;
    bool enabled = false;
    bool attached = false;
    int enableCalls = 0;  // enable(true) calls, creation's included
  };
  std::vector<TapState> taps() const;
  // The triggers of the last reservation a tap made.
  std::vector<platform::TapTrigger> reserved() const;
  uint64_t heldFlags() const;
  std::vector<TapDelivery> deliveries() const;
  void clearDeliveries();
  // Waits until every event injected before the call has been delivered.
  // False when that takes longer than `timeout` (the main queue is not run).
  bool waitDelivered(std::chrono::milliseconds timeout);

 private:
  friend class SimTapPort;
  struct Tap {
    uint64_t mask = 0;
    platform::TapCallback callback;
    bool enabled = false;
    bool attached = false;
    int enableCalls = 0;
  };

  platform::Event makeEvent(uint32_t type, std::optional<uint64_t> at);
  void queueLocked(platform::Event event);  // mutex_ held
  void deliver(const platform::Event& event, uint64_t sequence, uint64_t queuedAt);
  void deliverNotice(const platform::Event& notice);
  void finish(uint64_t sequence, const platform::Event& event, const std::string& outcome);

  std::shared_ptr<World> world_;
  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::map<uint64_t, Tap> taps_;  // by creation order; the newest is at the head
  uint64_t nextTap_ = 1;
  bool creationFails_ = false;
  bool reservationsRefused_ = false;
  std::vector<platform::TapTrigger> reserved_;
  std::optional<std::chrono::milliseconds> timeoutBudget_;
  uint64_t heldFlags_ = 0;
  uint64_t injected_ = 0;
  uint64_t deliveredCount_ = 0;
  std::vector<TapDelivery> log_;
};

}  // namespace orvik::sim
