#pragma once
// A running orvik_helper in server mode over a simulated desktop, for
// black-box tests and benchmarks: started with a world file and a control
// socket, fed request lines, read back reply and event lines with time-outs.
//
//   testlib::HelperProcess helper(world);             // world: a JSON world document
//   auto reply = helper.request({{"cmd", "keys"}});   // the next reply; events met on the way are kept
//   helper.control({{"cmd", "key-down"}, {"key", "fn"}});
//   auto event = helper.nextEvent();                  // {"event": "dictate.down", ...}
//
// Every failure (no line within the time-out, a line that is not one JSON
// object, a control command refused) throws std::runtime_error.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::testlib {

class HelperProcess {
 public:
  using Json = nlohmann::json;
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // The built binary, as the including target knows it.
  static std::string defaultBinary() {
#ifdef ORVIK_HELPER_BINARY
    return ORVIK_HELPER_BINARY;
#else
    return {};
#endif
  }

  // Starts the binary with the world file and a fresh control socket.
  explicit HelperProcess(const Json& world, std::string binary = defaultBinary());
  // Closes standard input and waits for the exit; kills after 5 s.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one request line (or raw text plus a newline).
  void send(const Json& request);
  void sendRaw(const std::string& line);

  // The next reply line; event lines read meanwhile are kept for nextEvent.
  Json reply(std::chrono::milliseconds wait = kDefaultWait);
  Json request(const Json& request, std::chrono::milliseconds wait = kDefaultWait);
  // The next event line; reply lines read meanwhile are kept for reply.
  Json nextEvent(std::chrono::milliseconds wait = kDefaultWait);
  // Event lines already read and not yet taken.
  std::vector<Json> takeEvents();
  // Every line read so far, raw and in order.
  const std::vector<std::string>& rawLines() const { return raw_; }

  // One control-channel command; throws when it answers "ok": false.
  Json control(const Json& command);

  // Closes standard input and returns the exit status (-1: killed).
  int finish(std::chrono::milliseconds wait = kDefaultWait);
  pid_t pid() const { return pid_; }

 private:
  // Reads one line into the reply or event queue; false on time-out.
  bool readLine(std::chrono::steady_clock::time_point deadline);
  void connectControl();

  std::string worldPath_;
  std::string socketPath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int control_ = -1;
  std::string buffer_;
  std::string controlBuffer_;
  std::deque<Json> replies_;
  std::deque<Json> events_;
  std::vector<std::string> raw_;
  std::optional<int> status_;
};

}  // namespace orvik::testlib
