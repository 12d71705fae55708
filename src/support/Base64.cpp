/*
 * Base64 encoding packs each three bytes into a 24-bit group and emits four alphabet characters,
 * finishing a last one or two bytes with '=' padding. Decoding reverses this through a 256-entry
 * table built at compile time, in which -1 marks every character outside the alphabet, '='
 * included.
 */
#include "support/Base64.h"

#include <array>

namespace orvik::support {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodingTable() {
  std::array<int8_t, 256> table{};
  // Every byte starts as -1, so any character not set by the loop below is rejected during
  // decoding.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto sextets = decodingTable();

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string text;
  // Reserves the exact padded length: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(alphabet[(group >> 6) & 63]);
    text.push_back(alphabet[group & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte 0x4D gives group 0x4D0000, which encodes as "TQ==".
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Only a trailing '=' counts as padding; an '=' anywhere else fails the table lookup. A
  // non-empty text has at least four characters here, so text.size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding shortens only the last group, so an '=' in an earlier group is rejected.
    size_t significant = last ? 4 - padding : 4;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      uint32_t sextet = 0;
      if (j < significant) {
        int8_t value = sextets[static_cast<uint8_t>(text[i + j])];
        if (value < 0) return std::nullopt;
        sextet = static_cast<uint32_t>(value);
      }
      // Missing sextets are shifted in as zeros, which keeps the decoded bytes at the same bit
      // positions.
      group = (group << 6) | sextet;
    }
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (significant >= 3) bytes.push_back(static_cast<uint8_t>(group >> 8));
    if (significant == 4) bytes.push_back(static_cast<uint8_t>(group));
    // Bits the padding leaves unused must be zero, so each byte string has
    // exactly one accepted form.
    if (significant == 3 && (group & 0xFF) != 0) return std::nullopt;
    // "TQ==" leaves 16 << 12 = 0x10000 in the group, whose low 16 bits are zero, so it is
    // accepted. "TR==" leaves 0x11000, whose low 16 bits are not zero, so it is rejected.
    if (significant == 2 && (group & 0xFFFF) != 0) return std::nullopt;
  }
  return bytes;
}

}  // namespace orvik::support
