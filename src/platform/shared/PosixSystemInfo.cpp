/*
 * Answers system questions on Linux from system calls, environment variables and /proc files. Each
 * method stands alone, and a lookup that can fail returns none or falls back to a default.
 */
#include "platform/shared/PosixSystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvik::platform {

OSVersion PosixSystemInfo::osVersion() const {
  OSVersion version;
  struct utsname name {};
  // sscanf stops at the first field that does not match, so a release with fewer than three
  // numbers leaves the rest at their OSVersion defaults, and a failed uname leaves all of them
  // there.
  if (::uname(&name) == 0) std::sscanf(name.release, "%d.%d.%d", &version.major, &version.minor, &version.patch);
  return version;
}

pid_t PosixSystemInfo::currentPid() const { return ::getpid(); }

pid_t PosixSystemInfo::parentPid() const { return ::getppid(); }

std::optional<pid_t> PosixSystemInfo::parentOf(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  // A pid with no process gives an unopened stream and empty text, which then fails the ')'
  // search.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  // After ')' come the state letter and then the parent pid, so ") S 1234 …" yields 1234.
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

std::optional<std::string> PosixSystemInfo::mainExecutablePath() const {
  std::array<char, 4096> buffer{};
  // readlink does not terminate its output; n gives the length, and one byte is held back from the
  // buffer.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string PosixSystemInfo::homeDirectory() const {
  // An empty HOME is treated as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::string PosixSystemInfo::temporaryDirectory() const {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace orvik::platform
