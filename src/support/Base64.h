#pragma once
// Base64 with the standard alphabet and padding (RFC 4648 section 4).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::support {

// Padded, no line breaks.
std::string base64Encode(std::span<const uint8_t> bytes);

// Strict: length a multiple of four, only alphabet characters, '=' only as the
// final one or two, unused trailing bits zero, no whitespace. nullopt
// otherwise.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace orvik::support
