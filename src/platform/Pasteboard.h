#pragma once
// The general pasteboard. Used on the main thread only.
//
// A backend may leave this service out: the commands that need it answer
// their failure code ("input_failed" for "paste").
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::platform {

// One pasteboard item: its types in order, each with its data (none when the
// data of that type cannot be read).
struct PasteboardItem {
  std::vector<std::pair<std::string, std::optional<std::string>>> types;
};

inline constexpr const char* kPlainTextType = "public.utf8-plain-text";

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Grows by one with each change of the contents, by anyone.
  virtual int64_t changeCount() = 0;
  // Every item with every type it offers, data read for each.
  virtual std::vector<PasteboardItem> items() = 0;
  // The first item's data of this type; none when it has none.
  virtual std::optional<std::string> stringForType(const std::string& type) = 0;
  // Returns the new change count.
  virtual int64_t clearContents() = 0;
  // Writes every item in one call; each item is a list of (type, bytes).
  virtual bool writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) = 0;
};

}  // namespace orvik::platform
