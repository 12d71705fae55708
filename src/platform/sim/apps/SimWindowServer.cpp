/*
 * Builds the on-screen window list from the world's window nodes, front to back, skipping
 * destroyed, off-screen and minimized ones. Each entry takes its number, owner pid, bounds from
 * AXPosition and AXSize, and name from AXTitle. The node's windowServer JSON overrides then apply
 * on top.
 */
#include "platform/sim/apps/SimWindowServer.h"

namespace orvik::sim {

std::vector<platform::WindowInfo> SimWindowServer::onScreenWindows() {
  auto windows = world_->windowsFrontToBack();
  std::vector<platform::WindowInfo> entries;
  std::lock_guard lock(world_->mutex());
  for (NodeId id : windows) {
    Node* node = world_->findNode(id);
    if (!node || node->destroyed || !node->onScreen) continue;
    if (auto m = node->attributes.find("AXMinimized"); m != node->attributes.end() && m->second == AXValue(true))
      continue;
    platform::WindowInfo info;
    info.number = node->windowNumber;
    info.ownerPid = node->pid;
    const auto* position = node->attributes["AXPosition"].get<platform::Point>();
    const auto* size = node->attributes["AXSize"].get<platform::Size>();
    if (position && size) info.bounds = platform::Rect{position->x, position->y, size->width, size->height};
    if (const auto* title = node->attributes["AXTitle"].get<std::string>()) info.name = *title;
    const auto& overrides = node->windowServer;
    // A four-number array [x, y, width, height] replaces the bounds; any other value, such as
    // null, leaves the entry with no bounds.
    if (overrides.contains("bounds")) {
      const auto& b = overrides["bounds"];
      if (b.is_array() && b.size() == 4) {
        info.bounds = platform::Rect{b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
      } else {
        info.bounds.reset();
      }
    }
    // Only an explicit null clears the number or pid; other override values leave them as read.
    if (overrides.contains("number") && overrides["number"].is_null()) info.number.reset();
    if (overrides.contains("pid") && overrides["pid"].is_null()) info.ownerPid.reset();
    entries.push_back(std::move(info));
  }
  return entries;
}

}  // namespace orvik::sim
