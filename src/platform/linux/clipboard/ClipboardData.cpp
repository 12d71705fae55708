/*
 * Name sets and a converter for X selection targets: which targets are meta, which carry plain
 * text, and how an item becomes an ordered, duplicate-free target list.
 */
#include "platform/linux/clipboard/ClipboardData.h"

#include <algorithm>
#include <array>

#include "platform/Pasteboard.h"

namespace orvik::linux_clipboard {

bool isMetaTarget(const std::string& target) {
  static const std::array<std::string, 7> meta{"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                               "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
  return std::find(meta.begin(), meta.end(), target) != meta.end();
}

const std::vector<std::string>& plainTextTargets() {
  static const std::vector<std::string> targets{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                                "text/plain"};
  return targets;
}

ClipboardData asTargets(const std::vector<std::pair<std::string, std::string>>& item) {
  ClipboardData targets;
  auto add = [&](const std::string& name, const std::string& bytes) {
    // First name wins: a later entry whose target is already present is skipped, for example an
    // explicit UTF8_STRING after plain text.
    for (const auto& [existing, _] : targets) {
      if (existing == name) return;
    }
    targets.emplace_back(name, bytes);
  };
  for (const auto& [type, bytes] : item) {
    if (type != platform::kPlainTextType) {
      add(type, bytes);
      continue;
    }
    // Empty text counts as ASCII. Non-ASCII text gets only the two targets naming UTF-8,
    // UTF8_STRING and text/plain;charset=utf-8; ASCII text gets all five.
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    for (const auto& target : plainTextTargets()) {
      if (ascii || target.find("UTF8") != std::string::npos || target.find("utf-8") != std::string::npos) {
        add(target, bytes);
      }
    }
  }
  return targets;
}

}  // namespace orvik::linux_clipboard
