#pragma once
// Everything the accessibility service's parts share: the bus, the
// applications on it, the element table and the fact reader.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/linux/atspi/Applications.h"
#include "platform/linux/atspi/Bus.h"
#include "platform/linux/atspi/Elements.h"
#include "platform/linux/atspi/FactReader.h"
#include "platform/linux/atspi/FocusTracker.h"
#include "platform/linux/atspi/Responsiveness.h"

namespace orvik::atspi {

// Where the window manager has the top-level window of `pid` with this title
// and about this size, for toolkits that report positions relative to their
// window (which cannot say where it is).
using WindowBounds =
    std::function<std::optional<platform::Rect>(pid_t pid, const std::string& title, int width, int height)>;

// The place of a top-level window of `pid` that the toolkit reports at
// `reported`, as the window list has it (see ClientWindows.h); none keeps
// the toolkit's.
using WindowClientArea = std::function<std::optional<platform::Rect>(pid_t pid, const platform::Rect& reported)>;

// Without a time-out set through the port, a call waits this long.
inline constexpr float kDefaultTimeoutSeconds = 6.0f;

struct Context {
  Context(std::shared_ptr<Bus> bus, WindowBounds bounds)
      : bus(bus),
        calls(std::make_shared<Responsiveness>(bus)),
        apps(calls),
        reader(calls,
               [this](const std::string& bus) {
                 auto app = apps.known(bus);
                 return app && app->answersAllProperties;
               }),
        windowBounds(std::move(bounds)) {}

  std::shared_ptr<Bus> bus;
  std::shared_ptr<Responsiveness> calls;
  Applications apps;
  Elements elements;
  FactReader reader;
  WindowBounds windowBounds;
  WindowClientArea clientArea;  // set once, before the service is used
  FocusTracker focus;
  std::atomic<float> globalTimeout{0.0f};  // 0: not set

  // Where each top-level window is, briefly kept: a walk asks once per
  // element. `origin` is the screen place of the toolkit's (0, 0).
  struct Placement {
    platform::Rect bounds;
    platform::Point origin;
    std::chrono::steady_clock::time_point read;
  };
  std::mutex placementsMutex;
  std::unordered_map<uint64_t, Placement> placements;

  // How many elements the last walk from each root visited, and how many
  // items each application's cache of its tree held: a walk reads the cache
  // only where that pays.
  std::mutex walkSizesMutex;
  std::unordered_map<uint64_t, size_t> walkSizes;
  std::unordered_map<std::string, size_t> cacheSizes;

  // The top-level windows each application listed last, in its order: read
  // beside the next listing on the guess that it has not changed.
  std::vector<uint64_t> lastTopLevels(uint64_t application) {
    std::lock_guard lock(topLevelsMutex);
    auto it = topLevels.find(application);
    return it == topLevels.end() ? std::vector<uint64_t>{} : it->second;
  }
  void setLastTopLevels(uint64_t application, std::vector<uint64_t> windows) {
    std::lock_guard lock(topLevelsMutex);
    topLevels[application] = std::move(windows);
  }
  std::mutex topLevelsMutex;
  std::unordered_map<uint64_t, std::vector<uint64_t>> topLevels;

  // Where walks read ahead (FactReader::readAhead). Last, so it stops before
  // what its reads use.
  support::SerialQueue readAhead{"accessibility read-ahead"};

  int timeoutMs(const Entry& entry) const {
    float seconds = entry.timeout.value_or(globalTimeout.load());
    if (!(seconds > 0)) seconds = kDefaultTimeoutSeconds;
    return static_cast<int>(seconds * 1000.0f);
  }
  int defaultTimeoutMs() const {
    float seconds = globalTimeout.load();
    return static_cast<int>((seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000.0f);
  }
};

}  // namespace orvik::atspi
