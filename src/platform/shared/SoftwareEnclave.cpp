/*
 * Provides signing keys without enclave hardware. It generates a P-256 key with OpenSSL,
 * DER-encodes the private key and seals it with AES-256-GCM under a device secret. The resulting
 * blob is a header (magic, secret store, protection byte, 64-bit flags) followed by nonce,
 * ciphertext and tag. The header is also the seal's additional data, so altering the store or the
 * flags makes the blob fail to open. loadSigningKey parses the header, compares its store with the
 * current secret's kind, reads the secret, opens the seal and checks the curve. Secret and
 * plaintext key bytes are held in SecretBytes, which wipes them when released.
 */
#include "platform/shared/SoftwareEnclave.h"

#include <array>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace orvik::platform {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'O', 'S', 'E', '2'};
// Magic, store byte, protection byte and 8 flag bytes: 14 in all.
constexpr size_t kHeaderSize = 4 + 1 + 1 + 8;
// A 12-byte nonce and a 16-byte tag are the usual sizes for GCM.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Bytes that are wiped when they go out of scope.
struct SecretBytes {
  Bytes bytes;
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Takes the earliest queued OpenSSL error and empties the queue, so stale errors do not leak into
// a later message. With nothing queued, only what is returned.
std::string openSslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

using StoreKind = DeviceSecretStore::Kind;

// Flags are written most significant byte first, so flags 0x0102 end the header with 00 … 01 02.
Bytes header(StoreKind store, const AccessControl& control) {
  Bytes out(kMagic.begin(), kMagic.end());
  out.push_back(static_cast<uint8_t>(store));
  out.push_back(static_cast<uint8_t>(control.protection));
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(control.flags >> shift));
  return out;
}

struct Header {
  StoreKind store;
  AccessControl control;
  size_t size;  // the additional data the seal covers
};

// Blobs made before the store was recorded ("OSE1", 13 bytes of header) all
// had their secret in the file; they keep opening there.
constexpr std::array<uint8_t, 4> kFileOnlyMagic = {'O', 'S', 'E', '1'};
constexpr size_t kFileOnlyHeaderSize = 4 + 1 + 8;

std::optional<Header> parseHeader(std::span<const uint8_t> blob) {
  if (blob.size() < 4) return std::nullopt;
  // The defaults describe the older layout: store file and a 13-byte header.
  Header parsed{StoreKind::file, {}, kFileOnlyHeaderSize};
  size_t cursor = 4;
  // The first four bytes, known to be present from the check above, choose the layout.
  if (std::equal(kMagic.begin(), kMagic.end(), blob.begin())) {
    if (blob.size() < kHeaderSize) return std::nullopt;
    // Only the two known store values are accepted, so no other byte is cast to StoreKind.
    if (blob[4] != static_cast<uint8_t>(StoreKind::file) && blob[4] != static_cast<uint8_t>(StoreKind::secretService)) {
      return std::nullopt;
    }
    parsed.store = static_cast<StoreKind>(blob[4]);
    parsed.size = kHeaderSize;
    cursor = 5;
  } else if (!std::equal(kFileOnlyMagic.begin(), kFileOnlyMagic.end(), blob.begin()) ||
             blob.size() < kFileOnlyHeaderSize) {
    return std::nullopt;
  }
  if (blob[cursor] != static_cast<uint8_t>(KeyProtection::whenUnlockedThisDeviceOnly)) return std::nullopt;
  parsed.control.protection = KeyProtection::whenUnlockedThisDeviceOnly;
  // Rebuilds the flags high byte first from the bytes between the protection byte and the header
  // end. cursor is 4 or 5, so both layouts read 8 bytes.
  for (size_t i = cursor + 1; i < parsed.size; ++i) parsed.control.flags = (parsed.control.flags << 8) | blob[i];
  return parsed;
}

// Output is nonce, then ciphertext, then tag. The nonce is fresh random bytes on each call, so
// sealing the same key twice gives different blobs. secret is read as a 32-byte AES-256 key.
std::optional<Bytes> seal(const Bytes& secret, const Bytes& additional, const Bytes& plain) {
  Bytes out(kNonceSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, secret.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, additional.data(), static_cast<int>(additional.size())) != 1) {
    return std::nullopt;
  }
  out.resize(kNonceSize + plain.size() + kTagSize);
  uint8_t* cipher = out.data() + kNonceSize;
  if (EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(), static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  // GCM emits nothing at the final step, so the ciphertext is exactly plain.size() bytes and the
  // tag is written straight after it.
  if (EVP_EncryptFinal_ex(context.get(), cipher + length, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

// Fails (none) for a wrong secret, altered bytes or altered additional data.
std::optional<Bytes> open(const Bytes& secret, std::span<const uint8_t> additional, std::span<const uint8_t> sealed) {
  // A blob needs at least one ciphertext byte besides its nonce and tag.
  if (sealed.size() <= kNonceSize + kTagSize) return std::nullopt;
  size_t cipherSize = sealed.size() - kNonceSize - kTagSize;
  const uint8_t* nonce = sealed.data();
  const uint8_t* cipher = nonce + kNonceSize;
  Bytes tag(cipher + cipherSize, cipher + cipherSize + kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, secret.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, additional.data(), static_cast<int>(additional.size())) != 1) {
    return std::nullopt;
  }
  Bytes plain(cipherSize);
  if (EVP_DecryptUpdate(context.get(), plain.data(), &length, cipher, static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  int tail = 0;
  // A failing final means the tag did not match. The decrypted bytes are wiped and the error queue
  // is cleared.
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + length, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return std::nullopt;
  }
  return plain;
}

// Reads the curve name through the key's parameters. A non-EC key, another curve or a name that
// does not fit in 64 bytes gives false.
bool isP256(EVP_PKEY* key) {
  char group[64] = {};
  size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

class SoftwareSigningKey : public SigningKey {
 public:
  SoftwareSigningKey(Pkey key, Bytes blob, AccessControl control, std::shared_ptr<const AuthenticationContext> context)
      : key_(std::move(key)), blob_(std::move(blob)), control_(control), context_(std::move(context)) {}

  Bytes dataRepresentation() const override { return blob_; }
  AccessControl accessControl() const override { return control_; }

  Bytes publicKeyDER() const override {
    int length = i2d_PUBKEY(key_.get(), nullptr);
    if (length <= 0) return {};
    Bytes out(static_cast<size_t>(length));
    uint8_t* cursor = out.data();
    i2d_PUBKEY(key_.get(), &cursor);
    return out;
  }

  EnclaveResult<Bytes> sign(std::span<const uint8_t> message) const override {
    // A key whose flags ask for user presence signs only after the authentication context confirms
    // signing for this control. Without a context it refuses.
    if ((control_.flags & kAccessControlUserPresence) != 0 &&
        !(context_ && context_->hasConfirmed(control_, AccessOperation::useKeySign))) {
      return EnclaveResult<Bytes>::failure(EnclaveError::authenticationNeeded,
                                           "the user has not confirmed signing with this key");
    }
    std::unique_ptr<EVP_MD_CTX, MdFree> context(EVP_MD_CTX_new());
    size_t length = 0;
    // The first call, with a null buffer, reports the maximum signature length. The second call
    // reports the actual length, which can be shorter for ECDSA, so the signature is trimmed to
    // it.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
      return EnclaveResult<Bytes>::failure(EnclaveError::signingFailed, openSslError("signing"));
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) {
      return EnclaveResult<Bytes>::failure(EnclaveError::signingFailed, openSslError("signing"));
    }
    signature.resize(length);
    EnclaveResult<Bytes> result;
    result.value = std::move(signature);
    return result;
  }

 private:
  Pkey key_;
  Bytes blob_;
  AccessControl control_;
  std::shared_ptr<const AuthenticationContext> context_;
};

using KeyResult = EnclaveResult<std::shared_ptr<SigningKey>>;

// Wraps a key and its blob in a successful result.
KeyResult made(Pkey key, Bytes blob, AccessControl control, std::shared_ptr<const AuthenticationContext> context) {
  KeyResult result;
  result.value = std::make_shared<SoftwareSigningKey>(std::move(key), std::move(blob), control, std::move(context));
  return result;
}

}  // namespace

EnclaveResult<AccessControl> SoftwareEnclave::createAccessControl(KeyProtection protection, uint64_t flags) {
  // Only private-key usage is required; the protection and other flags are stored as given.
  if ((flags & kAccessControlPrivateKeyUsage) == 0) {
    return EnclaveResult<AccessControl>::failure(EnclaveError::invalidAccessControl,
                                                 "a signing key needs private-key usage");
  }
  EnclaveResult<AccessControl> result;
  result.value = AccessControl{protection, flags};
  return result;
}

KeyResult SoftwareEnclave::generateSigningKey(const AccessControl& control,
                                              std::shared_ptr<const AuthenticationContext> context) {
  // The secret bytes move into SecretBytes before the status check, so they are wiped on every
  // return path.
  auto lookup = secret_->readOrCreate();
  SecretBytes secret{std::move(lookup.secret)};
  if (lookup.status != SecretLookup::Status::found) {
    return KeyResult::failure(EnclaveError::deviceKeyFailed, lookup.error);
  }

  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return KeyResult::failure(EnclaveError::generationFailed, openSslError("key generation"));

  SecretBytes plain;
  // Two-pass DER encoding: the null call returns the length, and the second call writes the key
  // and advances cursor.
  int length = i2d_PrivateKey(key.get(), nullptr);
  if (length <= 0) return KeyResult::failure(EnclaveError::generationFailed, openSslError("key encoding"));
  plain.bytes.resize(static_cast<size_t>(length));
  uint8_t* cursor = plain.bytes.data();
  i2d_PrivateKey(key.get(), &cursor);

  // The header for the current store kind serves both as the seal's additional data and as the
  // blob's prefix.
  Bytes blob = header(secret_->kind(), control);
  auto sealed = seal(secret.bytes, blob, plain.bytes);
  if (!sealed) return KeyResult::failure(EnclaveError::generationFailed, openSslError("sealing the key"));
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return made(std::move(key), std::move(blob), control, std::move(context));
}

KeyResult SoftwareEnclave::loadSigningKey(std::span<const uint8_t> data,
                                          std::shared_ptr<const AuthenticationContext> context) {
  auto parsed = parseHeader(data);
  if (!parsed) return KeyResult::failure(EnclaveError::invalidKeyData, "not a key blob of this enclave");
  // Checked before the secret is read, so a store mismatch never reaches the seal.
  if (parsed->store != secret_->kind()) {
    // Not another device's key: this device's key under a store it no
    // longer uses. Said plainly, and never treated as replaceable.
    return KeyResult::failure(EnclaveError::deviceKeyFailed,
                              "this key was made with its device secret in " + storeName(parsed->store) +
                                  ", but this device now uses " + secret_->description());
  }

  auto lookup = secret_->read();
  SecretBytes secret{std::move(lookup.secret)};
  switch (lookup.status) {
    case SecretLookup::Status::missing:
      // A fresh device: no blob can be ours.
      return KeyResult::failure(EnclaveError::invalidKeyData, "this device has no enclave secret: " + lookup.error);
    case SecretLookup::Status::refused:
      return KeyResult::failure(EnclaveError::deviceKeyFailed, lookup.error);
    case SecretLookup::Status::found:
      break;
  }
  // The header bytes exactly as stored are the additional data. open's none becomes an empty
  // vector, which is the single failure test below.
  SecretBytes plain{open(secret.bytes, data.first(parsed->size), data.subspan(parsed->size)).value_or(Bytes{})};
  if (plain.bytes.empty()) {
    return KeyResult::failure(EnclaveError::invalidKeyData, "the key blob does not open on this device");
  }
  const uint8_t* cursor = plain.bytes.data();
  // d2i advances cursor. The curve is checked afterwards, so a sealed EC key on another curve is
  // refused.
  Pkey key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(plain.bytes.size())));
  if (!key || !isP256(key.get())) {
    ERR_clear_error();
    return KeyResult::failure(EnclaveError::invalidKeyData, "the key blob holds no P-256 key");
  }
  // The given bytes become the key's data representation, so saving it and loading it again yields
  // the same blob.
  return made(std::move(key), Bytes(data.begin(), data.end()), parsed->control, std::move(context));
}

}  // namespace orvik::platform
