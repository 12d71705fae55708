#include "platform/linux/input/X11EventTaps.h"

#include "platform/linux/input/X11KeyTap.h"

namespace orvik::linux_input {

std::unique_ptr<platform::EventTapPort> X11EventTaps::createSessionTap(uint64_t eventMask,
                                                                       platform::TapCallback callback) {
  return X11KeyTap::open(keymap_, eventMask, std::move(callback));
}

}  // namespace orvik::linux_input
