#pragma once
// Checks on passkey key files and signatures made independently of the
// enclave code: the key file's documented layout opened by hand, OpenSSL's
// verdict in process, and the command-line tools a relying party would use.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvik::test {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::filesystem::path& file);
bool contains(const Bytes& haystack, const Bytes& needle);

// The private key (DER) sealed in a key blob of the store-naming layout,
// opened with `secret`; empty when it does not open.
Bytes openSealedKey(const Bytes& secret, const Bytes& blob);
// That key's private scalar; empty when the blob does not open.
Bytes privateScalar(const Bytes& secret, const Bytes& blob);

// An ECDSA P-256 / SHA-256 signature checked by OpenSSL in this process.
bool signatureVerifies(const Bytes& publicKeyDER, const Bytes& message, const Bytes& signatureDER);
// `openssl dgst -sha256 -verify` on these DER values, with files in `dir`.
bool opensslVerifies(const std::string& dir, const Bytes& publicKeyDER, const Bytes& signatureDER,
                     const Bytes& message);

}  // namespace orvik::test
