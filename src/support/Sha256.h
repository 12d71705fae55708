/*
 * Declares SHA-256 over byte spans or string views, returned as a raw 32-byte array or as
 * lower-case hexadecimal text.
 */
#pragma once
// SHA-256 (OpenSSL).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvik::support {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);
std::array<uint8_t, 32> sha256(std::string_view bytes);

// Lower-case hexadecimal, 64 characters.
std::string sha256Hex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

}  // namespace orvik::support
