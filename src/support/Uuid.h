#pragma once
// Random (version 4) UUIDs.
#include <array>
#include <cstdint>
#include <string>

namespace orvik::support {

// 16 random bytes with the version (4) and variant (10xx) bits set.
std::array<uint8_t, 16> randomUuidBytes();

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal.
std::string formatUuid(const std::array<uint8_t, 16>& bytes);

// formatUuid(randomUuidBytes()).
std::string uuidString();

}  // namespace orvik::support
