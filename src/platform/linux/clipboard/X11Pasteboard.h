#pragma once
// The general pasteboard on the X CLIPBOARD selection. X11 keeps a single
// item per selection: the first written item is the one offered, and reading
// gives at most one item, with every data target its owner offers (so that
// writing it back restores it exactly). The portable plain-text type reads
// and writes the UTF-8 text targets. Content lives only as long as its owner
// (there may be no clipboard manager): ours lives as long as this process.
#include <memory>

#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/SelectionOwner.h"
#include "platform/linux/clipboard/SelectionReader.h"

namespace orvik::linux_clipboard {

class X11Pasteboard : public platform::Pasteboard {
 public:
  // None without a display or XFixes.
  static std::shared_ptr<X11Pasteboard> open();

  int64_t changeCount() override;
  std::vector<platform::PasteboardItem> items() override;
  std::optional<std::string> stringForType(const std::string& type) override;
  int64_t clearContents() override;
  bool writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) override;

 private:
  X11Pasteboard(std::unique_ptr<SelectionOwner> owner, std::unique_ptr<SelectionReader> reader)
      : owner_(std::move(owner)), reader_(std::move(reader)) {}

  std::optional<ClipboardData> ours();

  std::unique_ptr<SelectionOwner> owner_;
  std::unique_ptr<SelectionReader> reader_;
};

}  // namespace orvik::linux_clipboard
