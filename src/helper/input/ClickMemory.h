#pragma once
// The element last clicked or pressed in each process: the fallback target
// of "app-type". Owned by the request queue, where every app-* command runs,
// so it takes no lock.
#include <map>
#include <optional>

#include "platform/AXValue.h"

namespace orvik {

class ClickMemory {
 public:
  std::optional<platform::AXElement> selected(pid_t pid) const;
  void remember(pid_t pid, const platform::AXElement& element);

 private:
  std::map<pid_t, platform::AXElement> clicks_;
};

}  // namespace orvik
