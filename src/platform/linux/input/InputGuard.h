#pragma once
// Keeps a synthetic key or button from staying pressed when this process
// dies in the middle of a keystroke or a drag. The X server keeps every key
// an injecting client pressed until someone releases it, whatever happens
// to that client, so a small guard process (orvik-input-guard) is told
// about each press before it is made and each release after it is made;
// when its channel from us ends (we exited, crashed or were killed), it
// releases whatever is still held and exits.
//
// Thread-safe. Without a guard (the program was not found) input still
// works, unguarded.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace orvik::linux_input {

class InputGuard {
 public:
  // Starts the guard program at `path` with this process's $DISPLAY.
  explicit InputGuard(const std::string& path);
  ~InputGuard();
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

  // The guard beside this program's own executable.
  static std::string besideProgram();

  bool running() const { return channel_ >= 0; }
  pid_t pid() const { return pid_; }

  // Before a key (X key code) or button goes down; after it comes up.
  void keyDown(uint32_t keycode) { tell('k', '+', keycode); }
  void keyUp(uint32_t keycode) { tell('k', '-', keycode); }
  void buttonDown(uint32_t button) { tell('b', '+', button); }
  void buttonUp(uint32_t button) { tell('b', '-', button); }

 private:
  void tell(char kind, char change, uint32_t code);

  std::mutex mutex_;
  int channel_ = -1;
  pid_t pid_ = -1;
};

}  // namespace orvik::linux_input
