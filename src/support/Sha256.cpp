/*
 * Hashes with OpenSSL's one-shot EVP_Digest; the string_view and hex overloads reinterpret their
 * input as bytes and funnel into the span version, which aborts rather than return a wrong digest.
 */
#include "support/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace orvik::support {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // Only a broken crypto library gets here; a wrong digest must not pass.
    std::fputs("SHA-256 unavailable\n", stderr);
    std::abort();
  }
  return digest;
}

std::array<uint8_t, 32> sha256(std::string_view bytes) {
  // The characters are hashed as their raw bytes, with no encoding applied.
  return sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256Hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t byte : sha256(bytes)) {
    // High nibble first: the byte 0xA5 becomes "a5", two characters per byte, 64 for the whole
    // digest.
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

std::string sha256Hex(std::string_view bytes) {
  return sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orvik::support
