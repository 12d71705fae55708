#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "support/ExitCleanup.h"

extern char** environ;

namespace orvik::support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto killGrace = std::chrono::milliseconds(100);

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    return true;
  }
};

std::vector<std::string> environment(const ChildCommand& child) {
  std::map<std::string, std::string> overrides(child.extraEnv.begin(), child.extraEnv.end());
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto name = std::string(text.substr(0, text.find('=')));
    if (!overrides.count(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : child.extraEnv) {
    if (overrides.count(name) == 0) continue;  // a repeated name: first one wins
    entries.push_back(name + "=" + value);
    overrides.erase(name);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

void recordStatus(ChildResult& result, int status) {
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
}

// Looks without reaping: the zombie keeps the pid, and so the process group
// id, from being reused while we may still signal the group.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

void drain(Fd& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      return;  // one read per wake-up keeps both pipes moving
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    fd.reset();  // end of file or error
    return;
  }
}

// Polls the output pipes and the child until the child has exited and both
// pipes are at end of file, or until the deadline. True when all finished.
bool collect(pid_t pid, int pidfd, Fd& out, Fd& err, ChildResult& result, Clock::time_point deadline) {
  bool exited = false;
  for (;;) {
    if (!exited) exited = hasExited(pid);
    if (exited && out.fd < 0 && err.fd < 0) return true;
    int timeoutMs = remainingMs(deadline);
    if (timeoutMs == 0 && Clock::now() >= deadline) return false;
    pollfd fds[3];
    nfds_t count = 0;
    if (out.fd >= 0) fds[count++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) fds[count++] = {err.fd, POLLIN, 0};
    if (!exited && pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
    // Without a pidfd, look at the child again every 10 ms.
    if (!exited && pidfd < 0) timeoutMs = std::min(timeoutMs, 10);
    int ready = ::poll(fds, count, timeoutMs);
    if (ready < 0 && errno != EINTR) return false;
    for (nfds_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.fd) drain(out, result.out);
      else if (fds[i].fd == err.fd) drain(err, result.err);
    }
  }
}

void waitForExit(pid_t pid, Clock::time_point deadline) {
  while (!hasExited(pid) && Clock::now() < deadline) ::usleep(5000);
}

}  // namespace

ChildResult runChild(const ChildCommand& child, std::chrono::nanoseconds timeout) {
  ChildResult result;
  Pipe inPipe, outPipe, errPipe;
  if ((child.in == Stdio::Pipe && !inPipe.open()) || (child.out == Stdio::Pipe && !outPipe.open()) ||
      (child.err == Stdio::Pipe && !errPipe.open())) {
    result.launchError = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&](Stdio mode, int target, Pipe& pipe, bool childReads) {
    if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
    } else if (mode == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, childReads ? pipe.read.fd : pipe.write.fd, target);
    }
  };
  route(child.in, STDIN_FILENO, inPipe, true);
  route(child.out, STDOUT_FILENO, outPipe, false);
  route(child.err, STDERR_FILENO, errPipe, false);
  // Descriptors opened elsewhere without close-on-exec must not leak either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Signals this process ignores (SIGPIPE, those with a SignalSource) would
  // otherwise stay ignored in the child, and SIGTERM would not stop it.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv{child.path};
  argv.insert(argv.end(), child.args.begin(), child.args.end());
  auto env = environment(child);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(env);

  pid_t pid = -1;
  int error = ::posix_spawn(&pid, child.path.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    result.launchError = child.path + ": " + std::strerror(error);
    return result;
  }
  result.launched = true;
  result.pid = pid;
  // Until it is reaped, the child's group goes with this process.
  auto killedOnExit = ExitCleanup::killGroupOnExit(pid);

  // Our copies of the child's ends go, so end of file arrives when it exits.
  inPipe.read.reset();
  inPipe.write.reset();
  outPipe.write.reset();
  errPipe.write.reset();
  for (Fd* fd : {&outPipe.read, &errPipe.read})
    if (fd->fd >= 0) ::fcntl(fd->fd, F_SETFL, ::fcntl(fd->fd, F_GETFL) | O_NONBLOCK);

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto deadline = Clock::now() + timeout;
  if (!collect(pid, pidfd.fd, outPipe.read, errPipe.read, result, deadline)) {
    result.timedOut = true;
    ::kill(-pid, SIGTERM);
    waitForExit(pid, Clock::now() + killGrace);
    // Also reaches descendants that ignored SIGTERM or still hold our pipes.
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // When someone else reaped it (SIGCHLD ignored), the status is unknown and
  // stays -1 rather than reading as success.
  if (reaped == pid) recordStatus(result, status);
  return result;
}

}  // namespace orvik::support
