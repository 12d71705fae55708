#include "helper/screen/Whitespace.h"

#include <cstdint>

namespace orvik::Whitespace {
namespace {

bool isSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i`; returns its length in bytes (1 for
// a byte that does not start a valid sequence, which is never a space).
size_t decodeAt(std::string_view text, size_t i, uint32_t& c) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t b = byte(i);
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    c = 0xFFFD;
    return 1;
  }
  c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      c = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return length;
}

}  // namespace

std::string trimmed(std::string_view text) {
  size_t start = 0;
  size_t end = 0;  // one past the last non-space code point
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    size_t length = decodeAt(text, i, c);
    if (!isSpace(c)) {
      if (!seen) start = i;
      seen = true;
      end = i + length;
    }
    i += length;
  }
  if (!seen) return {};
  return std::string(text.substr(start, end - start));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

}  // namespace orvik::Whitespace
