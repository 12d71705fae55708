#pragma once
// The screen side of the simulated desktop: window pictures from the
// simulated screen-capture tool, and the frontmost application's reaction to
// Command-C and Command-V typed at the keyboard.
//
// World file section "screen" and control command "screen" (same keys):
//   "scale": 2.0                          pixels per point of every window picture (default 1)
//   "windows": {"<name or number>": {"pixels": [w, h], "outcome": "png"}}
//   "outcomes": ["hang", "png", ...]      one per coming capture run, used before a window's own
//   "during_capture": [<control command>, ...]   run (once) while the next capture runs
// Outcomes: "png", "no_file", "fail", "garbage", "hang", "hang_after_png", "launch_fail".
//
// Section "copy" and control command "copy": per application pid,
//   {"<pid>": {"text": "copied", "delay_ms": 50}}   Command-C writes text after the delay
//   {"<pid>": {"never": true}}                      Command-C does nothing (the default)
// Command-V inserts the pasteboard's text into the frontmost application's
// focused element as a set of "AXSelectedText" would.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

struct ScreenState {
  struct WindowPicture {
    std::optional<std::pair<int, int>> pixels;
    std::optional<std::string> outcome;
  };
  struct CopyBehaviour {
    std::optional<std::string> text;  // none: never copies
    int delayMs = 0;
  };

  std::mutex mutex;
  double scale = 1.0;
  std::map<std::string, WindowPicture> windows;  // by element name or window number text
  std::deque<std::string> outcomes;
  std::vector<nlohmann::json> duringCapture;
  std::map<pid_t, CopyBehaviour> copy;
};

class ScreenModule : public Module {
 public:
  explicit ScreenModule(std::shared_ptr<World> world);
  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

  ScreenState& state() { return *state_; }

 private:
  void applyScreen(const nlohmann::json& section);
  void applyCopy(const nlohmann::json& section);
  ControlCommands commands();

  std::shared_ptr<World> world_;
  std::shared_ptr<ScreenState> state_;
  ControlCommands commands_{commands()};
};

}  // namespace orvik::sim
