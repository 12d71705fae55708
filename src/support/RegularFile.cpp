/*
 * Opens the path without following a final symlink or blocking, confirms with fstat that it is a
 * regular file no larger than maximumSize, then reads it in 4096-byte chunks into bytes and
 * reports the outcome as read, missing, tooLarge or refused.
 */
#include "support/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::support {

RegularFileRead readRegularFile(const std::string& path, size_t maximumSize, std::vector<uint8_t>& bytes,
                                std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return RegularFileRead::missing;
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, so
    // that case gets its own message.
    error = path + (errno == ELOOP ? std::string(" is a symbolic link") : ": " + std::string(std::strerror(errno)));
    return RegularFileRead::refused;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file";
    return RegularFileRead::refused;
  }
  if (static_cast<uint64_t>(info.st_size) > maximumSize) {
    ::close(fd);
    return RegularFileRead::tooLarge;
  }
  bytes.clear();
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return RegularFileRead::refused;
    }
    if (n == 0) break;
    // The limit is checked again while reading, since the file can grow after fstat; a file of
    // exactly maximumSize bytes still passes.
    if (bytes.size() + static_cast<size_t>(n) > maximumSize) {
      ::close(fd);
      return RegularFileRead::tooLarge;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return RegularFileRead::read;
}

}  // namespace orvik::support
