/*
 * Checks ProcessExitWatch against real forked children. Each child blocks reading a pipe and exits
 * with status 3 once the parent closes the write end, so the test decides when the process ends.
 * The watch must call its handler once, on its queue, when the child exits. It must report invalid
 * for a pid that is already reaped, and it must not call after it is destroyed.
 */
#include "support/ProcessExitWatch.h"

#include "support/Semaphore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;

// A child that exits as soon as its end of the returned pipe is closed.
pid_t forkChildWaitingOnPipe(int& release) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  // In the child, closing its own copy of the write end lets read return 0 once the parent closes
  // its copy, which ends the loop.
  if (pid == 0) {
    ::close(fds[1]);
    char byte;
    while (::read(fds[0], &byte, 1) > 0) {
    }
    ::_exit(3);
  }
  ::close(fds[0]);
  // The caller owns this descriptor, and closing it is what lets the child exit.
  release = fds[1];
  return pid;
}

// Blocks until the child ends and returns its raw wait status. Call it only after releasing the
// child, or it waits forever.
int reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(ProcessExitWatch, CallsTheHandlerOnceOnTheQueueWhenTheProcessExits) {
  SerialQueue queue("exit-watch");
  int release = -1;
  pid_t pid = forkChildWaitingOnPipe(release);
  ASSERT_GT(pid, 0);
  Semaphore exited;
  std::atomic<int> calls{0};
  std::atomic<bool> onQueue{false};
  ProcessExitWatch watch(queue, pid, [&] {
    onQueue = queue.isCurrent();
    ++calls;
    exited.signal();
  });
  ASSERT_TRUE(watch.valid());
  // A 30 ms wait that times out shows the handler did not run while the child was alive.
  EXPECT_FALSE(exited.waitFor(30ms));  // still running
  ::close(release);
  ASSERT_TRUE(exited.waitFor(10s));
  EXPECT_TRUE(onQueue);
  // This second timed-out wait, together with the count, shows the handler ran exactly once.
  EXPECT_FALSE(exited.waitFor(30ms));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(WEXITSTATUS(reap(pid)), 3);
}

TEST(ProcessExitWatch, InvalidForAProcessThatIsGone) {
  SerialQueue queue("exit-watch-gone");
  int release = -1;
  pid_t pid = forkChildWaitingOnPipe(release);
  ASSERT_GT(pid, 0);
  ::close(release);
  // Reaping before the watch exists leaves no live process with this pid.
  reap(pid);
  bool called = false;
  ProcessExitWatch watch(queue, pid, [&] { called = true; });
  EXPECT_FALSE(watch.valid());
  // An empty sync drains anything already queued, so a stray handler would have run by now.
  queue.sync([] {});
  EXPECT_FALSE(called);
}

TEST(ProcessExitWatch, DestroyedWatchNeverCalls) {
  SerialQueue queue("exit-watch-stop");
  int release = -1;
  pid_t pid = forkChildWaitingOnPipe(release);
  ASSERT_GT(pid, 0);
  std::atomic<bool> called{false};
  { ProcessExitWatch watch(queue, pid, [&] { called = true; }); }
  ::close(release);
  reap(pid);
  Semaphore waited;
  // The 30 ms block runs on the same queue, giving any late handler time to run first.
  queue.after(30ms, [&] { waited.signal(); });
  ASSERT_TRUE(waited.waitFor(10s));
  EXPECT_FALSE(called.load());
}

}  // namespace
}  // namespace orvik::support
