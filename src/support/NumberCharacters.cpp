/*
 * Walks UTF-8 text one code point at a time with utf8proc and counts those in a Unicode number
 * category.
 */
#include "support/NumberCharacters.h"

#include <utf8proc.h>

namespace orvik::support {

size_t numberCharacterCount(std::string_view utf8) {
  size_t count = 0;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(utf8.size());
  while (remaining > 0) {
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codePoint);
    // A length of zero or less means utf8proc could not decode the bytes here.
    if (length <= 0) {
      length = 1;  // skip one bad byte
    } else {
      auto category = utf8proc_category(codePoint);
      if (category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO) {
        ++count;
      }
    }
    // Each step advances at least one byte, so the loop always reaches the end of the text.
    bytes += length;
    remaining -= length;
  }
  return count;
}

}  // namespace orvik::support
