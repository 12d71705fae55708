#pragma once
// Runs the built orvik_helper binary for black-box tests: request lines in,
// reply and event lines out, with an optional world file and control channel.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class HelperProcess {
 public:
  struct Options {
    std::optional<Json> world;      // none: the built-in demo desktop
    bool control = false;           // open the control channel
    std::vector<std::string> args;  // arguments after the program path
    std::vector<std::pair<std::string, std::string>> env;
  };

  explicit HelperProcess(Options options);
  HelperProcess() : HelperProcess(Options{}) {}
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  void send(std::string_view line);      // appends "\n"
  void sendRaw(std::string_view bytes);  // exactly these bytes
  void closeStdin();

  // The next line of standard output without its "\n"; none on time-out or
  // end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  std::optional<Json> readJson(std::chrono::milliseconds timeout = 10s);
  // Sends one request and reads the next reply line, skipping event lines.
  Json request(const Json& request, std::chrono::milliseconds timeout = 10s);
  // All of standard error read so far (drains what is available).
  std::string stderrText();

  // Exit status once the process has ended; none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  pid_t pid() const { return pid_; }

  // One command on the control channel.
  Json control(const Json& command);

  const std::string& directory() const { return dir_; }

 private:
  bool fill(std::chrono::milliseconds timeout);

  std::string dir_;
  std::string controlPath_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  std::string errBuffer_;
  std::optional<int> status_;
};

// Runs the binary to completion with these arguments and standard input.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runHelper(const std::vector<std::string>& args, std::string_view input = {},
                    const std::optional<Json>& world = std::nullopt,
                    std::vector<std::pair<std::string, std::string>> env = {});

}  // namespace orvik::test
