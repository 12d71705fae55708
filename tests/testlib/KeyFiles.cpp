/*
 * Byte and crypto helpers for tests, built on OpenSSL: reading a file whole, searching for a byte
 * run, opening an AES-256-GCM sealed blob, taking the private scalar out of the key it holds, and
 * checking a SHA-256 signature both through the library and through the openssl command line.
 * Failures come back as an empty result or false, not as exceptions.
 */
#include "testlib/KeyFiles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace orvik::test {
namespace {

void writeBytes(const std::string& file, const Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

Bytes readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes openSealedKey(const Bytes& secret, const Bytes& blob) {
  const size_t header = 14, nonce = 12, tag = 16;
  // Blob layout: a 14-byte header that is authenticated but not encrypted, a 12-byte nonce, the
  // ciphertext, and a 16-byte tag at the end; e.g. a 100-byte blob holds 100 - 42 = 58 plaintext
  // bytes. A key not of 32 bytes, or a blob of 42 bytes or fewer, gives an empty result.
  if (secret.size() != 32 || blob.size() <= header + nonce + tag) return {};
  Bytes plain(blob.size() - header - nonce - tag);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  // The header goes in with a null output buffer as associated data; the tag must be set before
  // the final step, which fails if the key is wrong or any byte changed.
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, secret.data(), blob.data() + header) == 1 &&
            EVP_DecryptUpdate(context, nullptr, &length, blob.data(), header) == 1 &&
            EVP_DecryptUpdate(context, plain.data(), &length, blob.data() + header + nonce,
                              static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, tag,
                                const_cast<uint8_t*>(blob.data() + blob.size() - tag)) == 1 &&
            EVP_DecryptFinal_ex(context, plain.data() + length, &length) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok ? plain : Bytes{};
}

Bytes privateScalar(const Bytes& secret, const Bytes& blob) {
  Bytes plain = openSealedKey(secret, blob);
  if (plain.empty()) return {};
  const uint8_t* cursor = plain.data();
  // The plaintext is parsed as a DER EC private key, and its scalar is written big-endian,
  // left-padded to 32 bytes.
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(plain.size()));
  if (key == nullptr) return {};
  BIGNUM* scalar = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) == 1;
  Bytes raw(32);
  if (ok) BN_bn2binpad(scalar, raw.data(), 32);
  BN_free(scalar);
  EVP_PKEY_free(key);
  return ok ? raw : Bytes{};
}

bool signatureVerifies(const Bytes& publicKeyDER, const Bytes& message, const Bytes& signatureDER) {
  const uint8_t* cursor = publicKeyDER.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyDER.size()));
  if (key == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The signature is DER-encoded and checked against the SHA-256 digest of message under the
  // DER-encoded public key.
  bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(context, signatureDER.data(), signatureDER.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

bool opensslVerifies(const std::string& dir, const Bytes& publicKeyDER, const Bytes& signatureDER,
                     const Bytes& message) {
  writeBytes(dir + "/pub.der", publicKeyDER);
  writeBytes(dir + "/sig.der", signatureDER);
  writeBytes(dir + "/message.bin", message);
  // The DER key is converted to PEM in dir and then used to verify; both commands must exit with
  // 0, and their output is discarded.
  std::string convert = "openssl pkey -pubin -inform DER -in " + dir + "/pub.der -out " + dir + "/pub.pem 2>/dev/null";
  std::string verify = "openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir + "/sig.der " + dir +
                       "/message.bin >/dev/null 2>&1";
  return std::system(convert.c_str()) == 0 && std::system(verify.c_str()) == 0;
}

}  // namespace orvik::test
