#pragma once
// Remembers applications that let a call time out, so that a hung
// application costs its callers one time-out and not one per call: while
// it stays silent, calls to it fail at once. A background probe clears the
// mark as soon as the application answers again. An application that lets
// one call time out but answers a trivial one at once is not marked (some
// toolkits never answer particular calls). Thread-safe.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/atspi/Bus.h"

namespace orvik::atspi {

class Responsiveness : public std::enable_shared_from_this<Responsiveness> {
 public:
  explicit Responsiveness(std::shared_ptr<const Bus> bus) : bus_(std::move(bus)) {}

  // Sends the calls; those to a silent application fail as timed out
  // without being sent. A time-out marks its destination silent.
  std::vector<Reply> callAll(std::vector<Call> calls);
  Reply call(Call call);
  bool silent(const std::string& bus) const;

 private:
  void probe(const std::string& bus);
  bool answers(const std::string& bus) const;

  std::shared_ptr<const Bus> bus_;
  mutable std::mutex mutex_;
  std::set<std::string> silent_;
};

}  // namespace orvik::atspi
