#include "support/Stdio.h"

#include <cerrno>
#include <unistd.h>

namespace orvik::support {

bool writeAll(int fd, std::string_view bytes) {
  // One write call normally carries the whole line; a pipe may still accept
  // it in parts, so finish what remains rather than lose the tail.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool writeStdout(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
bool writeStderr(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

}  // namespace orvik::support
