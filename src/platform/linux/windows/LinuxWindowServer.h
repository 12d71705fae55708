#pragma once
// The on-screen window list from the window manager (EWMH): X window ids as
// window numbers, bounds in root coordinates, the owner's pid. Minimized,
// unmapped and desktop windows are not on screen.
#include <mutex>

#include "platform/WindowServer.h"
#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop {

class LinuxWindowServer : public platform::WindowServer {
 public:
  // Throws std::runtime_error when the X server cannot be reached.
  LinuxWindowServer();
  std::vector<platform::WindowInfo> onScreenWindows() override;

 private:
  std::mutex mutex_;  // one reader of the connection at a time
  x11::Connection x_;
};

}  // namespace orvik::linux_desktop
