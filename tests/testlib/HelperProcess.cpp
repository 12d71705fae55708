#include "testlib/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvik::testlib {
namespace {

using Clock = std::chrono::steady_clock;

std::string uniquePath(const char* suffix) {
  static std::atomic<int> counter{0};
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/orvik-helper-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + suffix;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("helper: write failed: " + std::string(std::strerror(errno)));
    done += static_cast<size_t>(n);
  }
}

// Reads one '\n'-terminated line from fd into `line`, using `buffer` for what
// came after it; false when the deadline passes first.
bool readUntilNewline(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
  while (true) {
    auto at = buffer.find('\n');
    if (at != std::string::npos) {
      line = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("helper: stream ended");
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

HelperProcess::HelperProcess(const Json& world, std::string binary) {
  if (binary.empty()) throw std::runtime_error("helper: no binary to start");
  worldPath_ = uniquePath(".json");
  socketPath_ = uniquePath(".sock");
  {
    std::ofstream out(worldPath_);
    out << world.dump();
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("helper: pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("helper: fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::setenv("ORVIK_PLATFORM", "sim", 1);
    ::setenv("ORVIK_SIM_WORLD", worldPath_.c_str(), 1);
    ::setenv("ORVIK_SIM_CONTROL", socketPath_.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  // A helper that has gone away must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  connectControl();
}

HelperProcess::~HelperProcess() {
  try {
    finish();
  } catch (...) {
  }
  if (control_ >= 0) ::close(control_);
  if (stdout_ >= 0) ::close(stdout_);
  ::unlink(worldPath_.c_str());
  ::unlink(socketPath_.c_str());
}

void HelperProcess::connectControl() {
  auto deadline = Clock::now() + kDefaultWait;
  while (Clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      control_ = fd;
      return;
    }
    ::close(fd);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      throw std::runtime_error("helper: exited at start with status " + std::to_string(*status_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("helper: control socket never appeared");
}

void HelperProcess::send(const Json& request) { sendRaw(request.dump()); }

void HelperProcess::sendRaw(const std::string& line) {
  if (stdin_ < 0) throw std::runtime_error("helper: standard input already closed");
  writeAll(stdin_, line + "\n");
}

bool HelperProcess::readLine(Clock::time_point deadline) {
  std::string line;
  if (!readUntilNewline(stdout_, buffer_, line, deadline)) return false;
  raw_.push_back(line);
  auto parsed = Json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw std::runtime_error("helper: not one JSON object: " + line);
  if (parsed.contains("event")) {
    events_.push_back(std::move(parsed));
  } else {
    replies_.push_back(std::move(parsed));
  }
  return true;
}

HelperProcess::Json HelperProcess::reply(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  while (replies_.empty()) {
    if (!readLine(deadline)) throw std::runtime_error("helper: no reply line in time");
  }
  Json line = std::move(replies_.front());
  replies_.pop_front();
  return line;
}

HelperProcess::Json HelperProcess::request(const Json& request, std::chrono::milliseconds wait) {
  send(request);
  return reply(wait);
}

HelperProcess::Json HelperProcess::nextEvent(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  while (events_.empty()) {
    if (!readLine(deadline)) throw std::runtime_error("helper: no event line in time");
  }
  Json line = std::move(events_.front());
  events_.pop_front();
  return line;
}

std::vector<HelperProcess::Json> HelperProcess::takeEvents() {
  std::vector<Json> taken(events_.begin(), events_.end());
  events_.clear();
  return taken;
}

HelperProcess::Json HelperProcess::control(const Json& command) {
  writeAll(control_, command.dump() + "\n");
  std::string line;
  if (!readUntilNewline(control_, controlBuffer_, line, Clock::now() + kDefaultWait)) {
    throw std::runtime_error("helper: control channel did not answer " + command.dump());
  }
  auto reply = Json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.value("ok", false)) {
    throw std::runtime_error("helper: control " + command.dump() + " answered " + line);
  }
  return reply;
}

int HelperProcess::finish(std::chrono::milliseconds wait) {
  if (status_) return *status_;
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
  auto deadline = Clock::now() + wait;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status_ = -1;
      return -1;
    }
    // Keep draining standard output so the helper never blocks on a full pipe.
    try {
      while (readLine(Clock::now() + std::chrono::milliseconds(10))) {
      }
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *status_;
}

}  // namespace orvik::testlib
