/*
 * Wraps a bus so that calls to applications marked silent fail at once as timed out instead of
 * waiting. callAll filters the calls under the mutex, sends the rest in one batch, and hands each
 * destination that timed out to probe. probe marks a bus only if a quick GetRole also times out,
 * then starts a detached thread that retries GetRole until it answers and clears the mark. The set
 * of silent buses is shared by callers and probe threads and is guarded by the mutex.
 */
#include "platform/linux/atspi/Responsiveness.h"

#include <chrono>
#include <thread>

#include "platform/linux/atspi/Elements.h"

namespace orvik::atspi {
namespace {

constexpr int kProbeTimeoutMs = 5000;
constexpr int kQuickProbeTimeoutMs = 100;

}  // namespace

bool Responsiveness::silent(const std::string& bus) const {
  std::lock_guard lock(mutex_);
  return silent_.count(bus) != 0;
}

std::vector<Reply> Responsiveness::callAll(std::vector<Call> calls) {
  std::vector<Reply> replies(calls.size());
  std::vector<Call> sent;
  std::vector<size_t> where;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < calls.size(); ++i) {
      if (silent_.count(calls[i].destination)) {
        // A call that is not sent still has its floating arguments sunk and dropped, so they are
        // not leaked.
        if (calls[i].arguments) g_variant_unref(g_variant_ref_sink(calls[i].arguments));
        replies[i].fault = Fault::TimedOut;
        continue;
      }
      where.push_back(i);
      sent.push_back(std::move(calls[i]));
    }
  }
  // Destinations are copied before `sent` is moved into the bus call, so a time-out can still name
  // its bus.
  std::vector<std::string> destinations;
  for (const auto& c : sent) destinations.push_back(c.destination);
  auto answered = bus_->callAll(std::move(sent));
  for (size_t k = 0; k < answered.size(); ++k) {
    if (answered[k].fault == Fault::TimedOut) probe(destinations[k]);
    // `where` maps each sent call back to its slot: for calls A, B, C with B silent, `where` is
    // {0, 2}, so answers land in replies 0 and 2.
    replies[where[k]] = std::move(answered[k]);
  }
  return replies;
}

bool Responsiveness::answers(const std::string& bus) const {
  Reply reply = bus_->call({bus, kRootPath, "org.a11y.atspi.Accessible", "GetRole", nullptr, kQuickProbeTimeoutMs});
  return reply.fault != Fault::TimedOut;
}

Reply Responsiveness::call(Call call) {
  std::vector<Call> one;
  one.push_back(std::move(call));
  return std::move(callAll(std::move(one)).front());
}

void Responsiveness::probe(const std::string& bus) {
  {
    std::lock_guard lock(mutex_);
    if (silent_.count(bus)) return;
  }
  // Some toolkits never answer one particular call; an application that
  // still answers a trivial one is not hung.
  if (answers(bus)) return;
  {
    std::lock_guard lock(mutex_);
    // Another probe of the same bus may have inserted it meanwhile; only the one whose insert
    // succeeds starts a thread.
    if (!silent_.insert(bus).second) return;
  }
  // The probe outlives no one: it holds the state it touches.
  std::thread([self = shared_from_this(), bus] {
    for (;;) {
      Reply reply = self->bus_->call({bus, kRootPath, "org.a11y.atspi.Accessible", "GetRole", nullptr, kProbeTimeoutMs});
      // Any reply other than a time-out ends the loop, including a failure.
      if (reply.fault != Fault::TimedOut) break;
      // A lost bus fails at once; do not spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard lock(self->mutex_);
    // Once the mark is cleared, callAll sends to this bus again.
    self->silent_.erase(bus);
  }).detach();
}

}  // namespace orvik::atspi
