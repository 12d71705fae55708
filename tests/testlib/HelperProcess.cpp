#include "testlib/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/Uuid.h"

namespace orvik::testing {
namespace {

using Steady = std::chrono::steady_clock;

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to the helper failed");
    done += size_t(n);
  }
}

}  // namespace

HelperProcess::HelperProcess(const nlohmann::json& world, std::string binary) {
  directory_ = std::filesystem::temp_directory_path() / ("orvik-bb-" + support::uuidString().substr(0, 8));
  temporary_ = directory_ / "tmp";
  std::filesystem::create_directories(temporary_);
  auto worldFile = directory_ / "world.json";
  std::ofstream(worldFile) << world.dump();
  socket_ = (directory_ / "control.sock").string();

  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::setenv("ORVIK_SIM_WORLD", worldFile.c_str(), 1);
    ::setenv("ORVIK_SIM_CONTROL", socket_.c_str(), 1);
    ::setenv("ORVIK_PLATFORM", "sim", 1);
    ::setenv("TMPDIR", temporary_.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

HelperProcess::~HelperProcess() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds wait) {
  auto deadline = Steady::now() + wait;
  for (;;) {
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, int(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, size_t(n));
  }
}

nlohmann::json HelperProcess::request(const nlohmann::json& line, std::chrono::milliseconds wait) {
  writeAll(in_, line.dump() + "\n");
  auto deadline = Steady::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    auto text = readLine(left);
    if (!text) return nullptr;
    auto reply = nlohmann::json::parse(*text);
    if (reply.contains("event")) {
      events_.push_back(reply);
      continue;
    }
    return reply;
  }
}

nlohmann::json HelperProcess::control(const nlohmann::json& command) {
  // The channel comes up while the helper starts.
  auto deadline = Steady::now() + std::chrono::seconds(5);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    if (Steady::now() > deadline) throw std::runtime_error("control channel did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writeAll(fd, command.dump() + "\n");
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
  ::close(fd);
  return nlohmann::json::parse(reply);
}

int HelperProcess::finish(std::chrono::milliseconds wait) {
  ::close(in_);
  in_ = -1;
  auto deadline = Steady::now() + wait;
  int status = 0;
  while (Steady::now() < deadline) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::vector<pid_t> HelperProcess::children() const {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid_ && state != 'Z') {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

std::vector<std::string> HelperProcess::temporaryFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temporary_)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace orvik::testing
