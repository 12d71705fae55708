/*
 * Starts the GTK test window program as a child whose standard input and output are pipes to this
 * object and whose standard error goes to /dev/null, with the desktop variables overriding
 * inherited ones of the same name. Commands go out as newline-ended lines through send. Reports
 * come back through nextLine, which keeps partial reads in buffer_ until a newline arrives, and
 * through waitFor, which skips lines until one has the wanted prefix. The constructor returns only
 * after a "ready" line. The destructor asks the window to quit, then kills and reaps it if it has
 * not ended within 5 s.
 */
#include "testlib/GtkTestWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testlib/LinuxDesktop.h"

extern char** environ;

namespace orvik::test {

GtkTestWindow::GtkTestWindow(const std::string& title, const std::vector<std::string>& more) {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies onto 0 and 1 do
  // not carry the flag, so the child still gets them.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto desktop = desktopEnvironment();
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Matching the key followed by "=" at the start of the entry drops only that exact variable,
    // not a longer name beginning with the key.
    for (const auto& [key, value] : desktop) replaced = replaced || entry.rfind(key + "=", 0) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& [key, value] : desktop) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers point into envStrings and args, which must stay alive until posix_spawn returns.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{ORVIK_GTK_TEST_WINDOW, "--title", title};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, ORVIK_GTK_TEST_WINDOW, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  // The child's ends are closed above so that reading out_ sees end of file once the window exits.
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  // Lines before "ready" are dropped by waitFor.
  if (!waitFor("ready", std::chrono::seconds(20))) throw std::runtime_error("the test window did not come up");
}

GtkTestWindow::~GtkTestWindow() {
  send("quit");
  ::close(in_);  // the window closes itself when its input ends
  // The second wait after SIGKILL reaps the killed process.
  if (!exited(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    exited(std::chrono::seconds(5));
  }
  ::close(out_);
}

void GtkTestWindow::send(std::string_view line) {
  std::string text(line);
  text += '\n';
  // A window that is gone has closed its end: the write fails quietly.
  [[maybe_unused]] auto written = ::write(in_, text.data(), text.size());
}

std::optional<std::string> GtkTestWindow::nextLine(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    // The remaining time shrinks on each pass, so empty or failed polls end at the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd descriptor{out_, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[1024];
    ssize_t got = ::read(out_, chunk, sizeof chunk);
    // End of output returns nothing, and text after the last newline is never returned.
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<std::string> GtkTestWindow::waitFor(std::string_view prefix, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = nextLine(deadline)) {
    if (line->rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

bool GtkTestWindow::exited(std::chrono::milliseconds timeout) {
  // After a successful waitpid the child is reaped and cannot be waited for again, so the result
  // is cached; the loop checks at least once even with a zero timeout, then every 10 ms.
  if (reaped_) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return reaped_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace orvik::test
