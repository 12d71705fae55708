#pragma once
// The running applications by process id, as far as the microphone holder
// query needs them. Calls return at once and may be made from any thread.
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvik::platform {

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The bundle identifier of the running application with this process id;
  // none when the process is not an application or has no identifier.
  virtual std::optional<std::string> bundleIdentifier(pid_t pid) = 0;
};

}  // namespace orvik::platform
