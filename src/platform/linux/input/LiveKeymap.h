#pragma once
// The server's keymap kept current: loaded once, loaded again when the
// server reports a new keyboard, a changed mapping or another layout group.
// Thread-safe.
#include <memory>
#include <mutex>

#include "platform/linux/input/XkbKeymap.h"

namespace orvik::linux_input {

class LiveKeymap {
 public:
  // Opens its own connection to $DISPLAY; none without a display or XKB.
  static std::shared_ptr<LiveKeymap> open();
  ~LiveKeymap();
  LiveKeymap(const LiveKeymap&) = delete;
  LiveKeymap& operator=(const LiveKeymap&) = delete;

  // The keymap as of the last change the server reported; none when it can
  // no longer be loaded.
  std::shared_ptr<const XkbKeymap> current();

 private:
  explicit LiveKeymap(xcb_connection_t* connection) : connection_(connection) {}

  std::mutex mutex_;
  xcb_connection_t* connection_;
  std::shared_ptr<const XkbKeymap> keymap_;
};

}  // namespace orvik::linux_input
