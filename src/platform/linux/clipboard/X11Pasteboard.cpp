#include "platform/linux/clipboard/X11Pasteboard.h"

#include "platform/linux/x11/Display.h"

namespace orvik::linux_clipboard {

std::shared_ptr<X11Pasteboard> X11Pasteboard::open() {
  // A requestor that vanishes mid-transfer must not end the process.
  linux_desktop::x11::initialise();
  auto owner = SelectionOwner::open();
  auto reader = SelectionReader::open();
  if (!owner || !reader) return nullptr;
  return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(owner), std::move(reader)));
}

int64_t X11Pasteboard::changeCount() { return owner_->changeCount(); }

std::optional<ClipboardData> X11Pasteboard::ours() {
  // Asked of the server: our owner thread may not have heard yet that
  // another client took the clipboard.
  if (reader_->owner() != owner_->window()) return std::nullopt;
  return owner_->owned();
}

std::vector<platform::PasteboardItem> X11Pasteboard::items() {
  if (auto ours = this->ours()) {
    if (ours->empty()) return {};
    platform::PasteboardItem item;
    for (const auto& [type, bytes] : *ours) item.types.emplace_back(type, bytes);
    return {item};
  }
  auto targets = reader_->targets();
  if (!targets) return {};
  platform::PasteboardItem item;
  for (const auto& target : *targets) {
    if (!isMetaTarget(target)) item.types.emplace_back(target, reader_->read(target));
  }
  if (item.types.empty()) return {};
  return {item};
}

std::optional<std::string> X11Pasteboard::stringForType(const std::string& type) {
  std::vector<std::string> candidates{type};
  if (type == platform::kPlainTextType) candidates = plainTextTargets();
  auto ours = this->ours();
  for (const auto& candidate : candidates) {
    if (ours) {
      for (const auto& [name, bytes] : *ours) {
        if (name == candidate) return bytes;
      }
      continue;
    }
    if (auto bytes = reader_->read(candidate)) return bytes;
  }
  return std::nullopt;
}

int64_t X11Pasteboard::clearContents() { return owner_->own({}).value_or(owner_->changeCount()); }

bool X11Pasteboard::writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) {
  if (items.empty()) return false;
  return owner_->own(asTargets(items.front())).has_value();
}

}  // namespace orvik::linux_clipboard
