#pragma once
// The on-screen window list. A pure query, safe from any thread.
//
// Every backend provides this service.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/Geometry.h"

namespace orvik::platform {

// One window-server entry. Every entry may be missing, as on the platform.
struct WindowInfo {
  std::optional<uint32_t> number;
  std::optional<pid_t> ownerPid;
  std::optional<Rect> bounds;  // none: missing or malformed bounds
  int layer = 0;
  std::optional<std::string> name;
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // On-screen windows, front to back, desktop elements excluded.
  virtual std::vector<WindowInfo> onScreenWindows() = 0;
};

}  // namespace orvik::platform
