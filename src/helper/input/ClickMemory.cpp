/*
 * Keeps two per-process maps keyed by pid: the element last remembered, returned by selected, and
 * the steady-clock time of the last post, which postedWithin measures.
 */
#include "helper/input/ClickMemory.h"

namespace orvik {

std::optional<platform::AXElement> ClickMemory::selected(pid_t pid) const {
  auto it = clicks_.find(pid);
  if (it == clicks_.end()) return std::nullopt;
  return it->second;
}

void ClickMemory::remember(pid_t pid, const platform::AXElement& element) { clicks_[pid] = element; }

void ClickMemory::posted(pid_t pid) { posts_[pid] = std::chrono::steady_clock::now(); }

bool ClickMemory::postedWithin(pid_t pid, std::chrono::nanoseconds window) const {
  auto it = posts_.find(pid);
  // False for a pid never posted to; the comparison is strict, so an age exactly equal to the
  // window is outside it.
  return it != posts_.end() && std::chrono::steady_clock::now() - it->second < window;
}

}  // namespace orvik
