#pragma once
// Runs every block queued on the main queue, including blocks those blocks
// queue in turn (a few rounds deep), on the calling thread.
#include "support/Queue.h"

namespace orvik::test {

inline void drainMain() {
  for (int round = 0; round < 4; ++round) {
    support::mainQueue().async([] { support::MainQueue::shared().stop(); });
    support::MainQueue::shared().run();
  }
}

}  // namespace orvik::test
