#pragma once
// The take's timeline: the two sides' FIFOs, 50 ms stereo windows paced by
// the clock, the writer they go to, and the final drain. Lives on the state
// queue, except openWriter(), which runs while the recorder starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helper/meeting/RecorderHealth.h"
#include "helper/meeting/RecorderWriter.h"
#include "helper/meeting/SampleFifo.h"
#include "support/Clock.h"

namespace orvik {

class RecorderTimeline {
 public:
  struct Services {
    const support::Clock* clock = nullptr;
    std::function<void(const std::string& line)> out;  // an output line, without its newline
    std::function<void(const std::string& line)> log;  // a diagnostic, without "record: "
    // The take is over; the process ends with this status. May come from
    // another thread (the writer's completion).
    std::function<void(int status)> ended;
    std::function<void(std::string reason)> rebuild;  // ask for a new capture graph
  };

  static constexpr int windowSize = 800;
  static constexpr int64_t windowMs = 50;
  static constexpr int64_t maxWindowsPerTick = 200;
  static constexpr int64_t drainIterationLimit = 10000;

  RecorderTimeline(RecorderWriter& writer, Services services);

  // Empty on success, else why the file could not be opened.
  std::optional<std::string> openWriter() { return writer_.open(); }
  // Starts the file and the clock of the take ("ready"). False when the
  // writer would not start; the take has then ended with status 2.
  bool begin();

  void enqueue(std::vector<float> samples, bool mic);
  void micFrameArrived() { health_.micFrameArrived(); }
  // Every 50 ms: the windows due since the take began, at most 200 at once.
  void tick();
  // 5 s after begin(), unless the take is ending.
  void checkMicStarted();
  // True the first time only.
  bool requestStop();
  // Drains what is due and waiting, then finishes the file; before begin(),
  // ends with status 2 and no file.
  void finish();

  const RecorderHealth::Tally& tally() const { return health_.tally(); }

 private:
  uint64_t now() const { return services_.clock->nowNs(); }
  int64_t windowsDue() const;
  bool emitWindow();

  RecorderWriter& writer_;
  Services services_;
  RecorderHealth health_;
  SampleFifo system_, mic_;
  int64_t emittedFrames_ = 0;
  uint64_t startNs_ = 0;
  bool started_ = false;
  bool stopRequested_ = false;
  bool finishing_ = false;
};

}  // namespace orvik
