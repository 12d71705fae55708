/*
 * Declares a platform Pasteboard backed by the simulated World. The constructor takes shared
 * ownership of that world, and the overrides for the change count, item and string reads, clearing
 * and writing act on its pasteboard.
 */
#pragma once
// The world's pasteboard.
#include <memory>

#include "platform/Pasteboard.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimPasteboard : public platform::Pasteboard {
 public:
  explicit SimPasteboard(std::shared_ptr<World> world) : world_(std::move(world)) {}
  int64_t changeCount() override;
  std::vector<platform::PasteboardItem> items() override;
  std::optional<std::string> stringForType(const std::string& type) override;
  int64_t clearContents() override;
  bool writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) override;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
