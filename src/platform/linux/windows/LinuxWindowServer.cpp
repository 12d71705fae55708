/*
 * Builds the on-screen window list from the client windows read over one X connection, which the
 * mutex keeps to one reader at a time; windows that are unmapped, hidden or the desktop are
 * skipped, and the rest keep front-to-back order.
 */
#include "platform/linux/windows/LinuxWindowServer.h"

#include <stdexcept>

#include "platform/linux/windows/ClientWindows.h"

namespace orvik::linux_desktop {

LinuxWindowServer::LinuxWindowServer() {
  if (!x_) throw std::runtime_error("window list: cannot open the X display");
}

std::vector<platform::WindowInfo> LinuxWindowServer::onScreenWindows() {
  std::lock_guard lock(mutex_);
  std::vector<platform::WindowInfo> list;
  for (auto& window : clientWindows(x_.get())) {
    if (!window.viewable || window.hidden || window.desktop) continue;
    platform::WindowInfo info;
    // The X window id serves as the window number, narrowed to 32 bits.
    info.number = static_cast<uint32_t>(window.id);
    info.ownerPid = window.pid;
    info.bounds = window.bounds;
    info.layer = window.layer;
    info.name = std::move(window.title);
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace orvik::linux_desktop
