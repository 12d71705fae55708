/*
 * Runs the helper binary as a child with pipes on all three standard streams and a private
 * temporary directory, which holds the optional world file and the control socket path passed
 * through environment variables. Standard output is read line by line, and sortLine queues each
 * JSON object line as an event when it has an "event" key and as a reply otherwise, so reply and
 * nextEvent each wait for their own kind without losing the other. Standard error is gathered
 * whenever output is polled. The control channel is a separate Unix socket taking one command line
 * per connection.
 */
#include "testlib/HelperProcess.h"

#include "support/Stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvik::test {
namespace {

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string in place, so the string becomes the path of the
  // directory it made.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

HelperProcess::HelperProcess(Options options) : dir_(makeTempDir()) {
  std::vector<std::pair<std::string, std::string>> env = options.env;
  if (options.world) {
    std::string path = dir_ + "/world.json";
    // The temporary stream is flushed and closed at the end of this statement, before the child is
    // spawned.
    std::ofstream(path) << options.world->dump();
    env.emplace_back("ORVIK_SIM_WORLD", path);
  }
  if (options.control) {
    controlPath_ = dir_ + "/control.sock";
    env.emplace_back("ORVIK_SIM_CONTROL", controlPath_);
  }
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the parent's ends out of the child; only the dup2 copies on 0, 1 and 2
  // stay open across the spawn.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Entries named in env replace inherited ones of the same name, matched on the key followed by
    // "=".
    for (const auto& [key, value] : env) replaced = replaced || entry.rfind(key + "=", 0) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{ORVIK_HELPER_BINARY};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&pid_, ORVIK_HELPER_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  // With the child's write ends closed, reads on out_ and err_ see end of file once the helper
  // exits.
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::signal(SIGPIPE, SIG_IGN);
  // Ignoring SIGPIPE just above makes a write to an exited helper fail with an error instead of
  // ending the test process. The wait for the socket file lasts at most 500 × 10 ms = 5 s and does
  // not fail; controlLine retries on its own.
  if (options.control) {
    // The channel exists once the desktop is up.
    for (int i = 0; i < 500 && !std::filesystem::exists(controlPath_); ++i) std::this_thread::sleep_for(10ms);
  }
}

HelperProcess::~HelperProcess() {
  // Closing standard input first gives the helper end of input so it can exit during the wait; a
  // set status_ means it was already reaped.
  closeStdin();
  if (!status_) {
    if (!wait(5s)) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
  }
  for (int fd : {out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(dir_, ignored);
}

void HelperProcess::send(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  support::writeAll(in_, bytes);
}

void HelperProcess::sendRaw(std::string_view bytes) { support::writeAll(in_, bytes); }

void HelperProcess::closeStdin() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

void HelperProcess::closeStdout() {
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
}

// Waits until standard output yields one read, appending any standard error met on the way so the
// helper is not stalled on a full stderr pipe. POLLHUP on stdout also leads to a read, whose end
// of file returns false, as do time-out and poll errors.
bool HelperProcess::fill(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[65536];
    if (fds[1].revents & POLLIN) {
      ssize_t r = ::read(err_, chunk, sizeof chunk);
      if (r > 0) errBuffer_.append(chunk, static_cast<size_t>(r));
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t r = ::read(out_, chunk, sizeof chunk);
      if (r <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(r));
      return true;
    }
  }
}

// Buffered complete lines are returned before any read, each also recorded in raw_; text after the
// last newline stays in buffer_ when output ends.
std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      raw_.push_back(line);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

std::optional<Json> HelperProcess::readJson(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  // Parsing without exceptions yields a discarded value for invalid text, turned into an error
  // that quotes the line.
  auto parsed = Json::parse(*line, nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("not a JSON line: " + *line);
  return parsed;
}

// Takes only the time left to the shared deadline, so callers looping over it wait for the
// deadline as a whole, not per line.
bool HelperProcess::sortLine(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  auto line = readJson(left);
  if (!line) return false;
  if (!line->is_object()) throw std::runtime_error("a line that is not a JSON object");
  (line->contains("event") ? events_ : replies_).push_back(std::move(*line));
  return true;
}

Json HelperProcess::reply(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (replies_.empty()) {
    // Event lines read while waiting stay queued for nextEvent; a time-out reports the stderr
    // gathered so far.
    if (!sortLine(deadline)) throw std::runtime_error("no reply line in time; stderr: " + stderrText());
  }
  Json line = std::move(replies_.front());
  replies_.pop_front();
  return line;
}

Json HelperProcess::nextEvent(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (events_.empty()) {
    if (!sortLine(deadline)) throw std::runtime_error("no event line in time");
  }
  Json line = std::move(events_.front());
  events_.pop_front();
  return line;
}

std::vector<Json> HelperProcess::takeEvents() {
  std::vector<Json> taken(events_.begin(), events_.end());
  events_.clear();
  return taken;
}

Json HelperProcess::request(const Json& request, std::chrono::milliseconds timeout) {
  send(request.dump());
  return reply(timeout);
}

int HelperProcess::finish(std::chrono::milliseconds timeout) {
  closeStdin();
  // Drain what is still coming so the helper never blocks on a full pipe.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Drained lines are queued as replies or events, not dropped; the wait then gets its own full
  // timeout, so finish(10s) can take up to 20 s.
  while (sortLine(deadline)) {
  }
  return wait(timeout).value_or(-1);
}

std::string HelperProcess::stderrText() {
  for (;;) {
    pollfd fd{err_, POLLIN, 0};
    // A zero poll timeout makes this a non-blocking drain of what is already written.
    if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) break;
    char chunk[4096];
    ssize_t r = ::read(err_, chunk, sizeof chunk);
    if (r <= 0) break;
    errBuffer_.append(chunk, static_cast<size_t>(r));
  }
  return errBuffer_;
}

std::optional<int> HelperProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported as 128 plus the signal number, e.g. 137 after SIGKILL.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

Json HelperProcess::control(const Json& command) { return controlLine(command.dump()); }

Json HelperProcess::controlLine(std::string_view line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and a copy limit one below the buffer size keep sun_path NUL-terminated.
  std::strncpy(address.sun_path, controlPath_.c_str(), sizeof address.sun_path - 1);
  // A helper still starting (a sanitizer build on a loaded machine) may not
  // have its socket yet, or not be listening on it yet: ask again a while.
  int fd = -1;
  auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    // A fresh socket on each attempt; ENOENT (no socket file yet) and ECONNREFUSED (nobody
    // listening) are retried every 10 ms up to the 15 s deadline, and any other error throws at
    // once.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    int error = errno;
    ::close(fd);
    if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("cannot reach the control channel at " + controlPath_);
    }
    std::this_thread::sleep_for(10ms);
  }
  support::writeAll(fd, std::string(line) + "\n");
  // The reply is read one byte at a time up to the first newline or end of file, and Json::parse
  // throws if it is not valid JSON.
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  ::close(fd);
  return Json::parse(reply);
}

RunResult runHelper(const std::vector<std::string>& args, std::string_view input, const std::optional<Json>& world,
                    std::vector<std::pair<std::string, std::string>> env) {
  // No control channel; all input is written before standard input is closed, then lines are read
  // until end of output, each with its own 30 s limit, and rejoined with newlines.
  HelperProcess process(HelperProcess::Options{world, false, args, std::move(env)});
  process.sendRaw(input);
  process.closeStdin();
  RunResult result;
  while (auto line = process.readLine(30s)) result.out += *line + "\n";
  result.status = process.wait(30s).value_or(-1);
  result.err = process.stderrText();
  return result;
}

}  // namespace orvik::test
