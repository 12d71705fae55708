/*
 * Formats numbers for the recorder's log lines. formatRate prints the shortest decimal that reads
 * back as the same double and forces a fractional part; formatList renders integer vectors in
 * brackets.
 */
#include "helper/meeting/RecorderFormat.h"

#include <charconv>

namespace orvik {

std::string formatRate(double rate) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, rate);
  std::string result(text, error == std::errc() ? end : text);
  // Text with a point, an exponent, or the letters of nan or inf is left as is. For example, 48000
  // becomes "48000.0".
  if (result.find_first_of(".enia") == std::string::npos) result += ".0";
  return result;
}

template <class Number>
static std::string joinList(const std::vector<Number>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

std::string formatList(const std::vector<int>& values) { return joinList(values); }
std::string formatList(const std::vector<uint32_t>& values) { return joinList(values); }

}  // namespace orvik
