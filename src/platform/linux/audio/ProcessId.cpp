#include "platform/linux/audio/ProcessId.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Zero until cacheProcessId(): until then every call asks the kernel (a fork
// before then has no handler to correct a kept value).
std::atomic<pid_t> cachedId{0};

pid_t askKernel() { return pid_t(::syscall(SYS_getpid)); }

}  // namespace

extern "C" pid_t getpid() noexcept {
  pid_t id = cachedId.load(std::memory_order_relaxed);
  return id != 0 ? id : askKernel();
}

namespace orvik::linux_audio {

void cacheProcessId() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pthread_atfork(nullptr, nullptr, [] { cachedId.store(askKernel(), std::memory_order_relaxed); }) == 0) {
      cachedId.store(askKernel(), std::memory_order_relaxed);
    }
  });
}

}  // namespace orvik::linux_audio
