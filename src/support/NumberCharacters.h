#pragma once
// Counting the characters of a text that are numbers in any script.
#include <cstddef>
#include <string_view>

namespace orvik::support {

// Code points of the Unicode number categories (Nd, Nl, No): "٣" and "½"
// count as well as "3". Invalid bytes count as nothing.
size_t numberCharacterCount(std::string_view utf8);

}  // namespace orvik::support
