/*
 * Reads and creates the device secret file, refusing anything another user could have placed or
 * can read. read opens the parent directory once and checks its owner and mode through that
 * descriptor. It then opens the file relative to it without following links and checks the file
 * the same way, so the objects checked are the objects read. readOrCreate creates missing
 * directories and reads again. If the secret is still missing, it writes fresh random bytes to a
 * temporary file and hard-links that file into place, so a secret appears whole and only one of
 * several racing creators wins.
 */
#include "platform/shared/DeviceSecret.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace orvik::platform {
namespace {

SecretLookup refused(std::string error) { return {SecretLookup::Status::refused, {}, std::move(error)}; }

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string octal(mode_t mode) {
  char text[8];
  // Only the permission bits are printed, as four octal digits: a file of mode 0644 prints "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Empty when `info` describes something only this user owns and can reach.
std::string privacyProblem(const struct stat& info, const std::string& what) {
  if (info.st_uid != ::geteuid()) {
    return what + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  // Any group or other bit counts, whether read, write or execute: mode 0640 leaves 040 here and
  // is refused.
  if ((info.st_mode & 077) != 0) return what + " is open to other users (mode " + octal(info.st_mode) + ")";
  return {};
}

bool makeDirectories(const std::filesystem::path& directory, std::string& error) {
  if (directory.empty()) return true;
  std::error_code code;
  // The error code is ignored, so anything that is not a directory falls through to mkdir.
  if (std::filesystem::is_directory(directory, code)) return true;
  if (!makeDirectories(directory.parent_path(), error)) return false;
  // EEXIST is accepted because another creator may make the same directory meanwhile. A
  // non-directory left there is caught later by read's O_DIRECTORY open.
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
      // Short writes continue from where they stopped, and an interrupted write is retried.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Descriptor {
  int fd = -1;
  // Closes the descriptor on scope exit, so every early return in read releases what it opened.
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string DeviceSecret::defaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  // Relative values are passed over: a relative XDG_STATE_HOME falls back to HOME, and with
  // neither absolute the path is empty.
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/orvik-helper/enclave-secret";
}

SecretLookup DeviceSecret::read() const {
  if (path_.empty()) {
    return refused("no private place for the device secret: neither XDG_STATE_HOME nor HOME is an absolute path");
  }
  std::filesystem::path path(path_);
  // A bare file name is looked up in the current directory.
  std::string directoryName = path.has_parent_path() ? path.parent_path().string() : ".";
  std::string fileName = path.filename().string();

  // The directory is opened once and the file looked up inside it, so the
  // checks and the read concern the same objects.
  Descriptor directory{::open(directoryName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (directory.fd < 0) {
    // A missing directory means a fresh device, not a refusal, so readOrCreate goes on to create
    // it.
    if (errno == ENOENT) return {SecretLookup::Status::missing, {}, "no device secret at " + path_};
    return refused(errnoText("the directory of the device secret " + directoryName));
  }
  struct stat info {};
  if (::fstat(directory.fd, &info) != 0) return refused(errnoText(directoryName));
  if (auto problem = privacyProblem(info, "the directory of the device secret " + directoryName); !problem.empty()) {
    return refused(problem);
  }

  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; the S_ISREG check below
  // then refuses it.
  Descriptor file{::openat(directory.fd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return {SecretLookup::Status::missing, {}, "no device secret at " + path_};
    if (errno == ELOOP) return refused("the device secret " + path_ + " is a symbolic link");
    return refused(errnoText("the device secret " + path_));
  }
  if (::fstat(file.fd, &info) != 0) return refused(errnoText(path_));
  if (!S_ISREG(info.st_mode)) return refused("the device secret " + path_ + " is not a regular file");
  if (auto problem = privacyProblem(info, "the device secret " + path_); !problem.empty()) return refused(problem);

  // One byte more than needed is read so that a longer file shows a wrong size. A 40-byte file
  // stops at 33 bytes and is refused, and so is a 31-byte one.
  std::vector<uint8_t> secret(kSize + 1);
  size_t got = 0;
  while (got < secret.size()) {
    ssize_t n = ::read(file.fd, secret.data() + got, secret.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kSize) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return refused("the device secret " + path_ + " is not " + std::to_string(kSize) + " bytes");
  }
  secret.resize(kSize);
  return {SecretLookup::Status::found, std::move(secret), {}};
}

SecretLookup DeviceSecret::readOrCreate() const {
  auto existing = read();
  if (existing.status != SecretLookup::Status::missing) return existing;

  std::string error;
  if (!makeDirectories(std::filesystem::path(path_).parent_path(), error)) return refused(error);
  // A directory that already existed is checked by this read; one we just
  // made is ours and private.
  existing = read();
  if (existing.status == SecretLookup::Status::refused) return existing;
  // Found here means another process created the secret after the first read.
  if (existing.status == SecretLookup::Status::found) return existing;

  std::vector<uint8_t> secret(kSize);
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    return refused("no random bytes for the device secret");
  }
  // Written whole under a private name, then linked into place: the secret
  // never exists half-written, and a concurrent creator's link wins or loses
  // as a unit.
  std::string temporary = path_ + ".tmp." + std::to_string(::getpid());
  // O_EXCL fails when a file of that name already exists, and creation is then refused.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return refused(errnoText("cannot create " + temporary));
  }
  bool written = writeAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = written && ::link(temporary.c_str(), path_.c_str()) == 0;
  // errno is saved before unlink can overwrite it. When the write failed, it holds the write or
  // fsync error instead.
  int linkErrno = errno;
  ::unlink(temporary.c_str());
  if (linked) return {SecretLookup::Status::found, std::move(secret), {}};
  OPENSSL_cleanse(secret.data(), secret.size());
  // EEXIST means a concurrent creator linked first. Its secret is read and returned, so both agree
  // on one secret, and ours is discarded.
  if (written && linkErrno == EEXIST) return read();
  errno = linkErrno;
  return refused(errnoText("cannot store the device secret at " + path_));
}

}  // namespace orvik::platform
