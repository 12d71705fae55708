#pragma once
// Cryptographically secure random bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvik::support {

// From OpenSSL's generator, with the kernel's getrandom as fallback. Aborts
// only when neither can produce randomness: nothing sound can go on then.
std::vector<uint8_t> randomBytes(size_t n);

}  // namespace orvik::support
