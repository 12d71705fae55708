/*
 * Reads and writes the pasteboard kept in the World. Each write copies the world's state, changes
 * the copy and stores it back with setPasteboard, adds one to changeCount and logs the new count.
 */
#include "platform/sim/desktop/SimPasteboard.h"

namespace orvik::sim {

int64_t SimPasteboard::changeCount() { return world_->pasteboard().changeCount; }

std::vector<platform::PasteboardItem> SimPasteboard::items() { return world_->pasteboard().items; }

std::optional<std::string> SimPasteboard::stringForType(const std::string& type) {
  // Returns data from the first item, in order, that has this type with data. Null entries are
  // skipped, so a later item can still match.
  for (const auto& item : world_->pasteboard().items) {
    for (const auto& [itemType, data] : item.types) {
      if (itemType == type && data) return data;
    }
  }
  return std::nullopt;
}

int64_t SimPasteboard::clearContents() {
  auto state = world_->pasteboard();
  state.items.clear();
  state.changeCount++;
  world_->setPasteboard(state);
  world_->record("pasteboard_clear", {{"change_count", state.changeCount}});
  return state.changeCount;
}

// Appends to the existing items rather than replacing them, and always reports success. Writing
// two items over one existing item leaves three items and raises the count by one.
bool SimPasteboard::writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) {
  auto state = world_->pasteboard();
  for (const auto& item : items) {
    platform::PasteboardItem written;
    for (const auto& [type, data] : item) written.types.emplace_back(type, data);
    state.items.push_back(std::move(written));
  }
  state.changeCount++;
  world_->setPasteboard(state);
  world_->record("pasteboard_write", {{"items", items.size()}, {"change_count", state.changeCount}});
  return true;
}

}  // namespace orvik::sim
