#include "HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {
namespace {

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
}

std::string readLine(int fd, std::string& buffer, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw std::runtime_error("no line in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("end of output");
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

HelperProcess::HelperProcess(const std::string& worldJson, const std::string& binary) {
  char pattern[] = "/tmp/orvik-helper-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  std::string worldPath = directory_ + "/world.json";
  std::ofstream(worldPath) << worldJson;
  socketPath_ = directory_ + "/control.sock";

  int inPipe[2];
  int outPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::setenv("ORVIK_PLATFORM", "sim", 1);
    ::setenv("ORVIK_SIM_WORLD", worldPath.c_str(), 1);
    ::setenv("ORVIK_SIM_CONTROL", socketPath_.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
}

HelperProcess::~HelperProcess() {
  if (control_ >= 0) ::close(control_);
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void HelperProcess::send(const std::string& line) { writeAll(in_, line + "\n"); }

nlohmann::json HelperProcess::next(int timeoutMs) { return nlohmann::json::parse(readLine(out_, buffer_, timeoutMs)); }

nlohmann::json HelperProcess::control(const nlohmann::json& command) {
  if (control_ < 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        control_ = fd;
        break;
      }
      ::close(fd);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("control channel not reachable");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  writeAll(control_, command.dump() + "\n");
  return nlohmann::json::parse(readLine(control_, controlBuffer_, 10000));
}

int HelperProcess::finish() {
  ::close(in_);
  in_ = -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvik::testing
