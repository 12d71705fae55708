/*
 * Checks UUID formatting and generation and the random byte source. formatUuid writes 16 bytes as
 * upper-case hex in 8-4-4-4-12 groups. uuidString must give distinct version-4 strings, and
 * randomBytes must return exactly the requested count.
 */
#include "support/Uuid.h"

#include "support/Random.h"

#include <gtest/gtest.h>

#include <set>

namespace orvik::support {
namespace {

TEST(Uuid, FormatsUpperCaseGroups) {
  std::array<uint8_t, 16> bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(formatUuid(bytes), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

// 8-4-4-4-12 upper-case hexadecimal, version 4, variant 10xx.
bool isVersionFour(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dashes belong at offsets 8, 13, 18 and 23 only, and every other offset must be an upper-case
    // hex digit.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Offset 14 holds the version digit. Offset 19 holds the variant, whose top bits 10 allow only
  // 8, 9, A or B.
  return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

TEST(Uuid, RandomVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto text = uuidString();
    ASSERT_TRUE(isVersionFour(text)) << text;
    seen.insert(text);
  }
  // 1000 insertions leave 1000 entries only if no string repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Random, FillsTheRequestedLength) {
  EXPECT_TRUE(randomBytes(0).empty());
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws that matched would be vanishingly unlikely, so inequality is a cheap check
  // that the bytes vary.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvik::support
