#pragma once
// Runs a program to completion and collects its output. Safe to call from
// several threads at once.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvik::support {

enum class Stdio { Null, Pipe, Inherit };

struct ChildCommand {
  std::string path;               // run directly: no shell, no PATH search
  std::vector<std::string> args;  // argv[1...]; argv[0] is path
  // A piped standard input is closed at once: the child reads end of file.
  Stdio in = Stdio::Null, out = Stdio::Null, err = Stdio::Null;
  // Added to (or replacing entries of) this process's environment.
  std::vector<std::pair<std::string, std::string>> extraEnv;
};

struct ChildResult {
  bool launched = false;
  bool timedOut = false;
  int exitStatus = -1;  // exit code when the child exited, else -1
  int termSignal = 0;   // signal that ended the child, else 0
  std::string out;
  std::string err;
  std::string launchError;  // why the launch failed
  pid_t pid = -1;           // the child's pid (reaped by the time runChild returns)
};

// The child starts in its own process group with default signal dispositions
// and an empty signal mask, and holds no descriptor of ours beyond 0-2. Piped
// output is read as it comes, so large output never blocks the child. When
// the child (or a descendant still holding its pipes) outlives the time-out,
// its process group gets SIGTERM, then SIGKILL 100 ms later. The child is
// always reaped before runChild returns. Should this process leave through
// ExitCleanup while the child runs, the child's group is killed.
ChildResult runChild(const ChildCommand& child, std::chrono::nanoseconds timeout);

}  // namespace orvik::support
