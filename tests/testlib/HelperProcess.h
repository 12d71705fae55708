#pragma once
// Runs the built orvik_helper binary for black-box tests: request lines in,
// reply and event lines out, with an optional world file and control channel.
#include <sys/types.h>

#include <chrono>
#include <deque>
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
  // A server over this world document, with the control channel open.
  explicit HelperProcess(const Json& world) : HelperProcess(Options{world, true, {}, {}}) {}
  HelperProcess() : HelperProcess(Options{}) {}
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  void send(std::string_view line);      // appends "\n"
  void sendRaw(std::string_view bytes);  // exactly these bytes
  void closeStdin();
  // Stops reading standard output, as a client that went away would.
  void closeStdout();
  // Closes standard input and returns the exit status (-1: still running).
  int finish(std::chrono::milliseconds timeout = 10s);

  // The next line of standard output without its "\n"; none on time-out or
  // end of output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  std::optional<Json> readJson(std::chrono::milliseconds timeout = 10s);
  // Every line read so far, raw and in order.
  const std::vector<std::string>& rawLines() const { return raw_; }

  // Replies and event lines apart: the next reply line (event lines read
  // meanwhile are kept for nextEvent), and the other way round. Both throw
  // when nothing comes in time.
  Json reply(std::chrono::milliseconds timeout = 10s);
  Json nextEvent(std::chrono::milliseconds timeout = 10s);
  // Event lines already read and not yet taken.
  std::vector<Json> takeEvents();
  // Sends one request and returns its reply (events are kept).
  Json request(const Json& request, std::chrono::milliseconds timeout = 10s);
  // All of standard error read so far (drains what is available).
  std::string stderrText();

  // Exit status once the process has ended; none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  pid_t pid() const { return pid_; }
  // The write end of the program's standard input.
  int stdinDescriptor() const { return in_; }

  // One command on the control channel.
  Json control(const Json& command);
  // The same with the command's text as it is.
  Json controlLine(std::string_view line);

  const std::string& directory() const { return dir_; }

 private:
  bool fill(std::chrono::milliseconds timeout);

  std::string dir_;
  std::string controlPath_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  // Reads one line into the reply or event queue; false on time-out.
  bool sortLine(std::chrono::steady_clock::time_point deadline);

  std::string buffer_;
  std::string errBuffer_;
  std::vector<std::string> raw_;
  std::deque<Json> replies_;
  std::deque<Json> events_;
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
