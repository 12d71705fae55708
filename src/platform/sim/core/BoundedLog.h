#pragma once
// The simulated desktop's observation logs keep their most recent entries
// only, so that a desktop that runs for days (a million requests) stays the
// same size. When a log is full its older half goes in one step.
#include <cstddef>
#include <utility>

namespace orvik::sim {

inline constexpr size_t kLogLimit = 5000;

// Works for a std::vector and for a JSON array (or null, which becomes one).
template <class List, class Entry>
void appendBounded(List& list, Entry&& entry) {
  if (list.size() >= kLogLimit) list.erase(list.begin(), list.begin() + kLogLimit / 2);
  list.push_back(std::forward<Entry>(entry));
}

}  // namespace orvik::sim
