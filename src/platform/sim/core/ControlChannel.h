#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/ExitCleanup.h"

namespace orvik::sim {

// A Unix-domain socket, readable and writable by the owner only, that takes
// newline-delimited JSON commands and answers each with one JSON line.
// Connections are served one at a time on a thread of their own.
class ControlChannel {
 public:
  using Handler = std::function<nlohmann::json(const nlohmann::json&)>;
  ControlChannel(std::string path, Handler handler);
  ~ControlChannel();
  bool start(std::string& error);

 private:
  void serve();
  void serveConnection(int fd);

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  bool bound_ = false;  // the socket at path_ is ours
  support::ExitCleanup::Registration removedOnExit_;
};

}  // namespace orvik::sim
