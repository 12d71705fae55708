/*
 * Builds random version 4 UUIDs: sixteen random bytes get their version and variant bits set, then
 * are written as upper-case hexadecimal in 8-4-4-4-12 groups.
 */
#include "support/Uuid.h"

#include "support/Random.h"

#include <algorithm>

namespace orvik::support {

std::array<uint8_t, 16> randomUuidBytes() {
  auto random = randomBytes(16);
  std::array<uint8_t, 16> bytes{};
  std::copy(random.begin(), random.end(), bytes.begin());
  // The high nibble of byte 6 becomes 4, the version; the top two bits of byte 8 become binary 10,
  // the variant.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string formatUuid(const std::array<uint8_t, 16>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string uuidString() { return formatUuid(randomUuidBytes()); }

}  // namespace orvik::support
