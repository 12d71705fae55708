#pragma once
// An advisory lock (flock) on a small lock file, held for the life of the
// object. Processes that take the same lock file run their critical parts
// one after another; the lock goes with the process if it dies.
#include <string>

namespace orvik::support {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Blocks until the lock on `path` is held. The file is created 0600 when
  // missing; anything but a regular file there is refused. Check `held()`.
  FileLock(const std::string& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace orvik::support
