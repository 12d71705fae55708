#pragma once
// The real helper binary in server mode over a simulated desktop, for
// black-box tests: a world file, the control channel, request lines in and
// reply lines out.
//
//   HelperProcess helper(R"({"apps": [...]})");
//   auto reply = helper.request({{"cmd", "app-list"}});
//   auto log = helper.control({{"cmd", "log"}, {"kind", "event"}});
#include <string>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace orvik::testing {

class HelperProcess {
 public:
  // Starts the binary with ORVIK_SIM_WORLD set to a file holding
  // `worldJson` and ORVIK_SIM_CONTROL to a fresh socket path.
  explicit HelperProcess(const std::string& worldJson, const std::string& binary = ORVIK_HELPER_BINARY);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one request line.
  void send(const std::string& line);
  void send(const nlohmann::json& request) { send(request.dump()); }
  // Reads the next line from standard output; throws after `timeoutMs`.
  nlohmann::json next(int timeoutMs = 10000);
  // send + next.
  nlohmann::json request(const nlohmann::json& request) {
    send(request);
    return next();
  }
  // One command on the control channel (connects on first use).
  nlohmann::json control(const nlohmann::json& command);
  // Closes standard input and waits for the exit status.
  int finish();

 private:
  std::string directory_;
  std::string socketPath_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int control_ = -1;
  std::string buffer_;
  std::string controlBuffer_;
};

}  // namespace orvik::testing
