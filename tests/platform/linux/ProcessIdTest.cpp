// The helper's own getpid(): once cached, still the caller's id in the
// parent and in a forked child.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/audio/ProcessId.h"

namespace orvik::linux_audio {
namespace {

pid_t kernelId() { return pid_t(::syscall(SYS_getpid)); }

TEST(ProcessId, IsTheCallersInTheParentAndInAForkedChild) {
  cacheProcessId();
  EXPECT_EQ(::getpid(), kernelId());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(::getpid() == kernelId() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw its parent's id";
  EXPECT_EQ(::getpid(), kernelId());
}

}  // namespace
}  // namespace orvik::linux_audio
