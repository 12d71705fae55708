#pragma once
// Checks on key files and signatures made independently of the enclave code:
// the OpenSSL command-line tools a relying party would use, and the key
// file's documented layout opened by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::test {

using Bytes = std::vector<uint8_t>;

// `openssl dgst -sha256 -verify` on these DER values, with files in `dir`.
bool opensslVerifies(const std::string& dir, const Bytes& publicKeyDER, const Bytes& signatureDER,
                     const Bytes& message);

// The private scalar sealed in a key blob (store-naming layout), opened with
// `secret`; empty when it does not open.
Bytes privateScalar(const Bytes& secret, const Bytes& blob);

bool contains(const Bytes& haystack, const Bytes& needle);

Bytes readBytes(const std::string& file);

// The device secret in the desktop's keyring, as the desktop's own tool
// (secret-tool) finds it; empty when there is none.
Bytes keyringSecret();
// Removes it, as a fresh keyring would be.
void clearKeyringSecret();

}  // namespace orvik::test
