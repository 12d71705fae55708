#include "support/Json.h"

#include "support/Text.h"

#include <cmath>
#include <vector>

namespace orvik::support {
namespace {

// True when the text nests deeper than the limit or holds more values
// (brackets and commas inside strings do not count) or holds a NUL byte outside a string, which the parser would take
// for the end of input and so accept whatever follows it.
bool refusedByScan(std::string_view text) {
  size_t depth = 0;
  size_t values = 0;  // containers and commas
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '\0':
        return true;
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxJsonDepth || ++values > maxJsonValues) return true;
        break;
      case ',':
        if (++values > maxJsonValues) return true;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to reject.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

bool allNumbersFinite(const Json& root) {
  std::vector<const Json*> pending{&root};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_number_float()) {
      if (!std::isfinite(value->get<double>())) return false;
    } else if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
  return true;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) {
  if (!isValidUtf8(text) || refusedByScan(text)) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> dumpCompact(const Json& value) {
  if (!allNumbersFinite(value)) return std::nullopt;
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvik::support
