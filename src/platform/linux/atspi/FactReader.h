#pragma once
// Reads facts about accessibles, several at once, and keeps facts read
// ahead of need: listing an element's children also reads what the next
// read of each child asks for, in the same batch, so a walk over a tree
// waits once per parent instead of once per element. A fact read ahead
// stands in for a call only while it is fresh (half a second); any change
// made through the port, and any title change, drops them all. Thread-safe.
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/linux/atspi/Elements.h"
#include "platform/linux/atspi/Facts.h"
#include "platform/linux/atspi/Responsiveness.h"

namespace orvik::atspi {

struct Target {
  uint64_t node = 0;
  const Entry* entry = nullptr;
  FactSet wanted;
  int textEnd = -1;
};

class FactReader {
 public:
  explicit FactReader(std::shared_ptr<Responsiveness> calls) : calls_(std::move(calls)) {}

  // One batch over every target; facts kept from a read ahead are used
  // instead of calls. Results are in target order.
  std::vector<Facts> read(const std::vector<Target>& targets, int timeoutMs);
  Facts read(const Target& target, int timeoutMs) { return std::move(read(std::vector<Target>{target}, timeoutMs).front()); }

  // Keeps facts read ahead for `node`.
  void keep(uint64_t node, Facts facts);
  void forgetAll();

 private:
  struct Kept {
    std::chrono::steady_clock::time_point at;
    Facts facts;
  };
  void takeKept(uint64_t node, FactSet& wanted, Facts& into);

  std::shared_ptr<Responsiveness> calls_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, Kept> kept_;
};

}  // namespace orvik::atspi
