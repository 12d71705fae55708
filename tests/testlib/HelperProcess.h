#pragma once
// Black-box harness: the built orvik_helper in server mode on a simulated
// desktop (ORVIK_SIM_WORLD), driven through its standard input and output
// and changed through the control channel (ORVIK_SIM_CONTROL). Each instance
// has its own temporary directory (also the helper's TMPDIR).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::testing {

class HelperProcess {
 public:
  HelperProcess(const nlohmann::json& world, std::string binary);
#ifdef ORVIK_HELPER_BINARY
  explicit HelperProcess(const nlohmann::json& world) : HelperProcess(world, ORVIK_HELPER_BINARY) {}
#endif
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one request line and returns the next reply line (event lines
  // are kept aside in events()). Null when no reply came within `wait`.
  nlohmann::json request(const nlohmann::json& line, std::chrono::milliseconds wait = std::chrono::seconds(20));
  // One control-channel command and its reply.
  nlohmann::json control(const nlohmann::json& command);

  // Closes standard input and waits for the exit status (-1 on time-out).
  int finish(std::chrono::milliseconds wait = std::chrono::seconds(10));

  pid_t pid() const { return pid_; }
  // Live processes whose parent is the helper.
  std::vector<pid_t> children() const;
  // Names of the files in the helper's temporary directory.
  std::vector<std::string> temporaryFiles() const;
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  std::optional<std::string> readLine(std::chrono::milliseconds wait);

  std::filesystem::path directory_;
  std::filesystem::path temporary_;
  std::string socket_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<nlohmann::json> events_;
};

}  // namespace orvik::testing
