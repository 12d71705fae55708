#include "platform/linux/input/InputGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

extern char** environ;

namespace orvik::linux_input {

InputGuard::InputGuard(const std::string& path) {
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return;
  // A socket rather than a pipe: a write to a dead guard then fails quietly
  // (MSG_NOSIGNAL) instead of raising SIGPIPE.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours: a descriptor it kept (our standard output, say)
  // would outlive us in the guard.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so a signal meant for our group leaves it alive
  // to clean up after us.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = path;
  std::array<char*, 2> argv{program.data(), nullptr};
  pid_t child = -1;
  int failed = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (failed != 0) {
    ::close(ends[1]);
    return;
  }
  channel_ = ends[1];
  pid_ = child;
}

InputGuard::~InputGuard() {
  if (channel_ < 0) return;
  ::close(channel_);  // the guard releases what is left and exits
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string InputGuard::besideProgram() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return (self.parent_path() / "orvik-input-guard").string();
}

void InputGuard::tell(char kind, char change, uint32_t code) {
  std::lock_guard lock(mutex_);
  if (channel_ < 0) return;
  std::array<char, 24> line{};
  int length = std::snprintf(line.data(), line.size(), "%c%c %u\n", kind, change, code);
  // A short line goes in one write; a failed write (the guard died) is
  // not ours to report: input goes on unguarded.
  if (::send(channel_, line.data(), static_cast<size_t>(length), MSG_NOSIGNAL) != length) {
    ::close(channel_);
    channel_ = -1;
  }
}

}  // namespace orvik::linux_input
