#include "helper/input/ClickMemory.h"

namespace orvik {

std::optional<platform::AXElement> ClickMemory::selected(pid_t pid) const {
  auto it = clicks_.find(pid);
  if (it == clicks_.end()) return std::nullopt;
  return it->second;
}

void ClickMemory::remember(pid_t pid, const platform::AXElement& element) { clicks_[pid] = element; }

}  // namespace orvik
