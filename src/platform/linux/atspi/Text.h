#pragma once
// Text offsets on the accessibility bus count code points.
#include <cstdint>
#include <string>

namespace orvik::atspi {

inline int64_t codePoints(const std::string& text) {
  int64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace orvik::atspi
