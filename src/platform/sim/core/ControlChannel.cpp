/*
 * Serves the control socket. start() binds and listens on path_, opens a wake pipe, and starts the
 * thread that runs serve(). serve() accepts connections one at a time and hands each to
 * serveConnection(), which reads newline-terminated JSON commands and writes one reply line for
 * each. The destructor stops that thread through the pipe before closing anything, and removes the
 * socket file only if this instance bound it.
 */
#include "platform/sim/core/ControlChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "support/ExitCleanup.h"
#include "support/Json.h"

namespace orvik::sim {

ControlChannel::ControlChannel(std::string path, Handler handler) : path_(std::move(path)), handler_(std::move(handler)) {}

ControlChannel::~ControlChannel() {
  // The byte is never read, so the pipe stays readable and whichever of serve() or
  // serveConnection() is polling returns; the join waits for that before any descriptor is closed.
  if (wakeFd_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (bound_) ::unlink(path_.c_str());
  for (int fd : wakeFd_) {
    if (fd >= 0) ::close(fd);
  }
}

bool ControlChannel::start(std::string& error) {
  sockaddr_un address{};
  // sun_path must hold the path and its terminating NUL, which the memcpy below copies.
  if (path_.size() >= sizeof address.sun_path) {
    error = "control socket path too long";
    return false;
  }
  // On any later failure listenFd_ stays open, and the destructor closes it.
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // A socket left by an earlier run is replaced; anything else at the path
  // is not ours to remove.
  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = path_ + " exists and is not a socket";
      return false;
    }
    ::unlink(path_.c_str());
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    return false;
  }
  bound_ = true;
  removedOnExit_ = support::ExitCleanup::removeFileOnExit(path_);
  // Nobody can connect before listen(), so narrowing the mode here leaves no
  // window in which another user could reach the world.
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
    error = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Started last, so the thread only ever polls descriptors that are fully set up.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ControlChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Shutdown is checked before any pending connection, so a waiting client is not served once
    // the destructor has written.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // While one connection is served, no other is accepted; they wait in the backlog of 8 given to
    // listen().
    serveConnection(fd);
    ::close(fd);
  }
}

void ControlChannel::serveConnection(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    // Bytes after the last newline stay in buffer for the next read; at end of input an unfinished
    // line is dropped without a reply.
    buffer.append(chunk, static_cast<size_t>(n));
    size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      nlohmann::json reply;
      // Parsed as requests are: an element tree nested thousands deep would
      // otherwise be built by recursion until the stack runs out.
      auto command = support::parseJson(line);
      if (!command || !command->is_object()) {
        reply = {{"ok", false},
                 {"error", "a command is one JSON object per line, nested at most " +
                               std::to_string(support::maxJsonDepth) + " deep"}};
      } else {
        reply = handler_(*command);
      }
      // No indentation keeps the reply on one line, since newlines inside strings are escaped. The
      // replace handler turns invalid UTF-8 into replacement characters instead of throwing.
      std::string out = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      size_t sent = 0;
      // write may send only part of the reply; the loop resends the rest and abandons the
      // connection on error.
      while (sent < out.size()) {
        ssize_t w = ::write(fd, out.data() + sent, out.size() - sent);
        if (w <= 0) return;
        sent += static_cast<size_t>(w);
      }
    }
  }
}

}  // namespace orvik::sim
