/*
 * Fills n random bytes from OpenSSL's generator, falls back to the kernel's getrandom, and aborts
 * when both fail.
 */
#include "support/Random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace orvik::support {
namespace {

bool fromKernel(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    // getrandom may return fewer bytes than asked, so the loop advances and retries; EINTR retries
    // too.
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  if (n == 0) return bytes;
  // RAND_bytes takes an int length, so a request above INT_MAX goes to the kernel alone.
  bool ok = n <= INT_MAX && RAND_bytes(bytes.data(), static_cast<int>(n)) == 1;
  if (!ok && !fromKernel(bytes.data(), n)) {
    std::fputs("no source of random bytes\n", stderr);
    std::abort();
  }
  return bytes;
}

}  // namespace orvik::support
