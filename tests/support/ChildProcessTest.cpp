/*
 * Tests runChild, which starts a program from a path and argument vector with chosen standard
 * streams and extra environment, and waits up to a limit. It reports launch, exit status,
 * terminating signal, timeout and captured output. The shell helper builds most commands, and
 * processGone checks the process table to confirm that a timed-out descendant ended. Cases cover
 * large output on both pipes, timeouts that end in SIGTERM or SIGKILL, launch failure, environment
 * overrides, descriptor inheritance and concurrent callers.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;

// Runs script through /bin/sh -c with both output pipes captured. Standard input keeps the
// command's default, which the cat case shows reads end of file.
ChildCommand shell(std::string script) {
  ChildCommand child;
  child.path = "/bin/sh";
  child.args = {"-c", std::move(script)};
  child.out = Stdio::Pipe;
  child.err = Stdio::Pipe;
  return child;
}

// Gone, or a zombie left for init to reap: either way no longer running.
bool processGone(pid_t pid) {
  // Signal 0 only probes for the process; ESRCH means the pid no longer exists.
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter sits two characters after the last ')', because the command name in
  // parentheses may itself hold spaces or ')'. For example, "123 (sleep) Z" gives 'Z'.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildProcess, ReportsExitStatusSignalAndOutput) {
  struct Case {
    std::string script;
    int exitStatus, termSignal;
    std::string out, err;
  } cases[] = {
      {"echo hello; echo oops >&2", 0, 0, "hello\n", "oops\n"},
      {"exit 7", 7, 0, "", ""},
      {"kill -KILL $$", -1, SIGKILL, "", ""},
      {"cat", 0, 0, "", ""},  // standard input reads end of file
  };
  for (const auto& c : cases) {
    auto result = runChild(shell(c.script), 10s);
    EXPECT_TRUE(result.launched) << c.script;
    EXPECT_FALSE(result.timedOut) << c.script;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(result.termSignal, c.termSignal) << c.script;
    EXPECT_EQ(result.out, c.out) << c.script;
    EXPECT_EQ(result.err, c.err) << c.script;
  }
}

TEST(ChildProcess, ArgumentsAreNeverInterpreted) {
  ChildCommand child;
  child.path = "/bin/echo";
  // echo gets each string as one argument, so the output joins them with single spaces and nothing
  // is substituted, expanded or globbed.
  child.args = {"$(id)", "; rm -rf x", "`uname`", "a b", "*"};
  child.out = Stdio::Pipe;
  auto result = runChild(child, 10s);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "$(id) ; rm -rf x `uname` a b *\n");
}

TEST(ChildProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 5 MB on standard output and 3 + 1 MB on standard error exceed any pipe buffer. Unless both
  // pipes are drained together, the child blocks on a write and the call times out.
  auto result = runChild(shell("head -c 3000000 /dev/zero >&2; head -c 5000000 /dev/zero; "
                               "head -c 1000000 /dev/zero >&2"),
                         60s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out.size(), 5'000'000u);
  EXPECT_EQ(result.err.size(), 4'000'000u);
}

TEST(ChildProcess, TimeoutKillsTheChildAndItsGroup) {
  // The grandchild holds the output pipe too, and ignores SIGTERM.
  auto result = runChild(shell("trap '' TERM; sleep 100 & echo $!; sleep 100"), 300ms);
  EXPECT_TRUE(result.launched);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.termSignal, SIGKILL);
  ASSERT_GT(result.pid, 0);
  // The child itself has been reaped: signal 0 on its pid fails with ESRCH.
  EXPECT_EQ(::kill(result.pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  pid_t grandchild = std::stoi(result.out);
  bool gone = false;
  // Up to 500 tries 10 ms apart, about 5 seconds, since the orphaned grandchild is reaped by init
  // on its own schedule.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = processGone(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcess, TimeoutTerminatesAPlainSleep) {
  ChildCommand child;
  child.path = "/bin/sleep";
  child.args = {"100"};
  auto result = runChild(child, 200ms);
  EXPECT_TRUE(result.timedOut);
  // A plain sleep dies of SIGTERM, so no SIGKILL follows.
  EXPECT_EQ(result.termSignal, SIGTERM);
  EXPECT_EQ(::kill(result.pid, 0), -1);
}

TEST(ChildProcess, LaunchFailureIsReported) {
  ChildCommand child;
  child.path = "/nonexistent/program";
  child.out = Stdio::Pipe;
  auto result = runChild(child, 10s);
  EXPECT_FALSE(result.launched);
  EXPECT_FALSE(result.launchError.empty());
  // A child that never launched also reports exitStatus -1.
  EXPECT_EQ(result.exitStatus, -1);
}

TEST(ChildProcess, PassesExtraEnvironment) {
  ::setenv("ORVIK_TEST_REPLACED", "old", 1);
  ChildCommand child = shell("echo \"$ORVIK_TEST_ADDED|$ORVIK_TEST_REPLACED\"");
  child.extraEnv = {{"ORVIK_TEST_ADDED", "a b;c"}, {"ORVIK_TEST_REPLACED", "new"}};
  auto result = runChild(child, 10s);
  ::unsetenv("ORVIK_TEST_REPLACED");
  EXPECT_EQ(result.out, "a b;c|new\n");
}

TEST(ChildProcess, ChildHoldsNoOtherDescriptorOfOurs) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 0);
  // Neither descriptor has close-on-exec (dup2 clears it on the copy), so only runChild closing
  // them keeps them out of the child.
  ASSERT_EQ(::dup2(leaky, 60), 60);
  // The shell lists its own open descriptors through /proc/$$/fd.
  auto result = runChild(shell("ls /proc/$$/fd"), 10s);
  ::close(60);
  ::close(leaky);
  std::istringstream lines(result.out);
  std::string fd;
  std::vector<std::string> fds;
  while (lines >> fd) fds.push_back(fd);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "60"), 0) << result.out;
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(leaky)), 0) << result.out;
}

TEST(ChildProcess, ConcurrentCallsKeepTheirOwnOutput) {
  constexpr int threads = 4;
  std::vector<std::string> outputs(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // Each worker writes only its own slot of outputs, so no lock is needed. The check is that no
    // call's output lands in another's result.
    workers.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        ChildCommand child;
        child.path = "/bin/echo";
        child.args = {"worker" + std::to_string(i)};
        child.out = Stdio::Pipe;
        outputs[static_cast<size_t>(i)] += runChild(child, 10s).out;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < threads; ++i) {
    std::string expected;
    for (int round = 0; round < 5; ++round) expected += "worker" + std::to_string(i) + "\n";
    EXPECT_EQ(outputs[static_cast<size_t>(i)], expected);
  }
}

}  // namespace
}  // namespace orvik::support
