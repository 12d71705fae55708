#include "support/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::support {

FileLock::FileLock(const std::string& path, Mode mode) {
  // Non-blocking open and no symlinks: a FIFO or a planted link in place of
  // the lock file must neither hang us nor redirect the create.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error_ = "the lock file " + path + " is not a regular file";
    return;
  }
  int operation = mode == Mode::exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    error_ = "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvik::support
