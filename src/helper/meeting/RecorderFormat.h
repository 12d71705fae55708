#pragma once
// Number formats of the recorder's log lines.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik {

// Decimal text of a sample rate: shortest form that reads back the same, with
// at least one fractional digit (48000 → "48000.0").
std::string formatRate(double rate);
// "[1, 2, 3]".
std::string formatList(const std::vector<int>& values);
std::string formatList(const std::vector<uint32_t>& values);

}  // namespace orvik
