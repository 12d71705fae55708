#include "platform/shared/DeviceSecret.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace orvik::platform {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool makeDirectories(const std::filesystem::path& directory, std::string& error) {
  if (directory.empty()) return true;
  std::error_code code;
  if (std::filesystem::is_directory(directory, code)) return true;
  if (!makeDirectories(directory.parent_path(), error)) return false;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errnoText("cannot create " + directory.string());
    return false;
  }
  return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> DeviceSecret::read(std::string& error) const {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errnoText("device secret " + path_);
    return std::nullopt;
  }
  std::vector<uint8_t> secret(kSize + 1);
  size_t got = 0;
  while (got < secret.size()) {
    ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kSize) {
    OPENSSL_cleanse(secret.data(), secret.size());
    error = "device secret " + path_ + " is not " + std::to_string(kSize) + " bytes";
    return std::nullopt;
  }
  secret.resize(kSize);
  return secret;
}

std::optional<std::vector<uint8_t>> DeviceSecret::readOrCreate(std::string& error) const {
  if (::access(path_.c_str(), F_OK) == 0) return read(error);

  std::filesystem::path path(path_);
  if (!makeDirectories(path.parent_path(), error)) return std::nullopt;

  std::vector<uint8_t> secret(kSize);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    error = "no random bytes for the device secret";
    return std::nullopt;
  }
  // Written whole under a private name, then linked into place: the secret
  // never exists half-written, and a concurrent creator's link wins or loses
  // as a unit.
  std::string temporary = path_ + ".tmp." + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(secret.data(), secret.size());
    error = errnoText("cannot create " + temporary);
    return std::nullopt;
  }
  bool written = writeAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = written && ::link(temporary.c_str(), path_.c_str()) == 0;
  int linkErrno = errno;
  ::unlink(temporary.c_str());
  if (linked) return secret;
  OPENSSL_cleanse(secret.data(), secret.size());
  if (written && linkErrno == EEXIST) return read(error);
  errno = linkErrno;
  error = errnoText("cannot store the device secret at " + path_);
  return std::nullopt;
}

}  // namespace orvik::platform
