/*
 * Caches the parent pid from the first call for the rest of the process's life.
 */
#include "support/LaunchingParent.h"

#include <unistd.h>

namespace orvik::support {

pid_t launchingParent() {
  static const pid_t parent = ::getppid();
  return parent;
}

}  // namespace orvik::support
