/*
 * Replaces whole files by writing to a temporary file beside the target and renaming it over the
 * target. Missing parent directories are created recursively first. The bytes then go to an
 * mkstemp file in the target's directory, which is given the requested mode, written, fsynced,
 * closed and renamed. The directory is fsynced afterwards. Any failure up to and including the
 * rename unlinks the temporary file and leaves a strerror-based message in `error`.
 */
#include "support/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::support {
namespace {

// Reads errno at call time, so it must be called before anything else can overwrite it.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool makeDirectories(const std::filesystem::path& directory, unsigned mode, std::string& error) {
  // An empty parent means a bare file name in the current directory, so there is nothing to
  // create.
  if (directory.empty()) return true;
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    // Sets ENOTDIR for an existing non-directory, so the message names the real cause.
    errno = ENOTDIR;
    error = failure("cannot create directory " + directory.string());
    return false;
  }
  // Parents are created first. The parent_path check stops the recursion at the root, whose parent
  // is itself.
  if (directory.has_parent_path() && directory.parent_path() != directory &&
      !makeDirectories(directory.parent_path(), mode, error)) {
    return false;
  }
  // EEXIST is accepted because the directory can appear between the stat and the mkdir.
  if (::mkdir(directory.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    error = failure("cannot create directory " + directory.string());
    return false;
  }
  return true;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop advances by n until the span is empty.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool makeParentDirectories(const std::string& path, unsigned directoryMode, std::string& error) {
  return makeDirectories(std::filesystem::path(path).parent_path(), directoryMode, error);
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, unsigned fileMode,
                         unsigned directoryMode, std::string& error) {
  std::filesystem::path target(path);
  if (!target.has_filename()) {
    error = "no file name in " + path;
    return false;
  }
  std::filesystem::path directory = target.parent_path();
  if (!makeDirectories(directory, directoryMode, error)) return false;

  // A unique name in the same directory, so the rename stays on one file system.
  std::string pattern = path + ".XXXXXX";
  // mkstemp rewrites the XXXXXX in place, so afterwards pattern holds the temporary file's actual
  // name.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = failure("cannot create a file beside " + path);
    return false;
  }
  const std::string& temporary = pattern;
  // mkstemp makes the file 0600; set the requested mode before any byte lands.
  bool ok = ::fchmod(fd, static_cast<mode_t>(fileMode)) == 0;
  if (!ok) error = failure("cannot set the mode of " + temporary);
  // Short-circuiting means fsync runs only after every byte was written.
  if (ok && !(ok = writeAll(fd, bytes) && ::fsync(fd) == 0)) error = failure("cannot write " + temporary);
  // close always runs, but its error is reported only when nothing failed earlier, so the first
  // error message is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = failure("cannot close " + temporary);
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = failure("cannot replace " + path);
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  int directoryFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

}  // namespace orvik::support
