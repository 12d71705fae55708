#pragma once
// What must not outlive this process: child process groups still running and
// temporary files. Whoever starts one registers it for as long as it lives;
// when the process leaves through leave() or dieOf(), whatever is still
// registered is dealt with: the groups are killed first, then the files are
// removed, so that a dying child cannot write one again. Thread-safe.
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvik::support::ExitCleanup {

// Unregisters when destroyed.
class Registration {
 public:
  Registration() = default;
  explicit Registration(uint64_t id) : id_(id) {}
  Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  uint64_t id_ = 0;
};

// The process group led by `leader` gets SIGKILL at exit.
[[nodiscard]] Registration killGroupOnExit(pid_t leader);
// The file (or socket) at `path` is removed at exit.
[[nodiscard]] Registration removeFileOnExit(std::string path);

// Kills the registered groups, waits briefly for their leaders to end, and
// removes the registered files. Anything registered afterwards is dealt with
// at once.
void run();
// run(), then leaves with this status without running destructors.
[[noreturn]] void leave(int status);
// run(), then ends the process by `signal` with its default action, so that
// whoever waits for it sees the signal.
[[noreturn]] void dieOf(int signal);
// The signals that end the process through dieOf().
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// From now on kEndingSignals end the process through dieOf(), and the exit
// of the process that started this one through leave(0). They are taken on
// a thread of their own, so every thread must keep them blocked: call
// holdEndingSignals() first thing, before any thread starts.
void leaveOnSignalsAndParentExit();
// Blocks kEndingSignals in the calling thread and every thread it starts.
void holdEndingSignals();

}  // namespace orvik::support::ExitCleanup
