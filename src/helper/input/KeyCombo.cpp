/*
 * Parses text such as "cmd+Shift+T" into a key code and modifier flags. The text is split at '+',
 * every part but the last is looked up in the modifier table, and the last is tried first as a
 * named key and then as one character through Typing::keyCode. Both tables are static locals built
 * on first use.
 */
#include "helper/input/KeyCombo.h"

#include <vector>

#include "helper/focus/Typing.h"
#include "platform/Events.h"
#include "support/Text.h"

namespace orvik {
namespace {

// Drops '_' and '-' after lower-casing, so "Page_Up" and "page-up" both become "pageup".
std::string normalised(std::string_view word) {
  std::string lower = support::lowercased(word);
  std::erase_if(lower, [](char c) { return c == '_' || c == '-'; });
  return lower;
}

std::vector<std::string_view> partsOf(std::string_view text) {
  // A single character is returned whole, so a lone "+" names the plus key instead of splitting to
  // nothing.
  if (support::characterCount(text) == 1) return {text};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    // Empty pieces from leading, trailing or doubled '+' are dropped, so "cmd++" yields only
    // ["cmd"], which then fails as a key.
    if (plus > start) parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

}  // namespace

const std::map<std::string, uint64_t>& KeyCombo::modifiers() {
  using namespace platform::event_flag;
  static const std::map<std::string, uint64_t> table{
      {"cmd", kCommand},     {"command", kCommand}, {"meta", kCommand}, {"super", kCommand},
      {"shift", kShift},     {"alt", kAlternate},   {"option", kAlternate}, {"opt", kAlternate},
      {"ctrl", kControl},    {"control", kControl}, {"fn", kSecondaryFn},
  };
  return table;
}

const std::map<std::string, uint16_t>& KeyCombo::named() {
  static const std::map<std::string, uint16_t> table{
      {"return", 36},   {"enter", 36},    {"kpenter", 76},       {"tab", 48},      {"space", 49},
      {"backspace", 51}, {"delete", 51},  {"forwarddelete", 117}, {"escape", 53},  {"esc", 53},
      {"left", 123},    {"right", 124},   {"up", 126},           {"down", 125},    {"home", 115},
      {"end", 119},     {"pageup", 116},  {"pagedown", 121},     {"f1", 122},      {"f2", 120},
      {"f3", 99},       {"f4", 118},      {"f5", 96},            {"f6", 97},       {"f7", 98},
      {"f8", 100},      {"f9", 101},      {"f10", 109},          {"f11", 103},     {"f12", 111},
  };
  return table;
}

std::optional<KeyCombo> KeyCombo::parse(std::string_view text) {
  auto parts = partsOf(text);
  if (parts.empty()) return std::nullopt;
  uint64_t flags = 0;
  // Each part before the last must be a modifier word; one unknown word rejects the whole
  // combination.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifiers().find(normalised(parts[i]));
    if (modifier == modifiers().end()) return std::nullopt;
    flags |= modifier->second;
  }
  std::string_view key = parts.back();
  if (auto code = named().find(normalised(key)); code != named().end()) return KeyCombo{code->second, flags};
  if (support::characterCount(key) != 1) return std::nullopt;
  std::string lower = support::lowercased(key);
  auto code = Typing::keyCode(lower);
  if (!code) return std::nullopt;
  // When lower-casing changed the character, as "T" to "t", shift is added to the flags.
  if (lower != key) flags |= platform::event_flag::kShift;
  return KeyCombo{*code, flags};
}

}  // namespace orvik
