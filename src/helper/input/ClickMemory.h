#pragma once
// What the app-* commands remember of their own input to each process: the
// element last clicked or pressed (the fallback target of "app-type"), and
// when events were last posted to it (posting may have activated it, and its
// focus may still be settling). Owned by the request queue, where every app-*
// command runs, so it takes no lock.
#include <chrono>
#include <map>
#include <optional>

#include "platform/AXValue.h"

namespace orvik {

class ClickMemory {
 public:
  std::optional<platform::AXElement> selected(pid_t pid) const;
  void remember(pid_t pid, const platform::AXElement& element);

  void posted(pid_t pid);
  bool postedWithin(pid_t pid, std::chrono::nanoseconds window) const;

 private:
  std::map<pid_t, platform::AXElement> clicks_;
  std::map<pid_t, std::chrono::steady_clock::time_point> posts_;
};

}  // namespace orvik
