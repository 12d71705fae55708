#pragma once
// Trimming of white space and line breaks around user-visible text.
#include <string>
#include <string_view>

namespace orvik::Whitespace {

// `text` without leading and trailing white space and line breaks: tab, line
// feed through carriage return, U+0085, and the Unicode space, line and
// paragraph separators.
std::string trimmed(std::string_view text);

// Whether trimmed(text) is empty.
bool isBlank(std::string_view text);

}  // namespace orvik::Whitespace
