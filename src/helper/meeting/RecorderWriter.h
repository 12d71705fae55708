#pragma once
// The take's AAC file: the bit rate negotiated with the encoder and the
// writer, the writer and its one audio input. open() runs while the recorder
// starts, on a thread of its own; discard() may race with it (a stop before
// the take began) and waits for it. Everything else runs on the state queue
// after open() returned.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetWriter.h"
#include "platform/AudioConverter.h"

namespace orvik {

class RecorderWriter {
 public:
  static constexpr int preferredBitRate = 96000;

  RecorderWriter(std::string outputPath, platform::AssetWriters& writers, platform::AudioConversion& conversion);

  // The bit rates to try, best first, from what the encoder offers.
  static std::vector<int> candidates(const std::vector<int>& offered);

  // Removes whatever is at the path and creates the writer at the first bit
  // rate that the writer accepts. Empty on success, else why not.
  std::optional<std::string> open();
  // Starts writing, falling back to the next bit rate while starting fails.
  // Empty on success, else why not; the line to log is then `negotiated()`.
  std::optional<std::string> start();
  // "encoding AAC at …": the rate chosen, the rates offered and refused.
  std::string negotiated() const;
  // Drops a writer never started (its empty file goes with it).
  void discard();

  bool hasWriter() const { return writer_ != nullptr; }
  bool readyForMore() const { return input_ && input_->isReadyForMoreMediaData(); }
  // Interleaved stereo frames at 16 kHz, placed at `atFrame` of the take;
  // false when no sample buffer could be made of them.
  bool append(const float* stereo, uint32_t frames, int64_t atFrame);
  void finishInput();
  // Finishes the file; `done` gets nothing for a complete file, else why
  // not. It may run on another thread, after this object is gone.
  void finish(std::function<void(std::optional<std::string> failure)> done);

 private:
  std::optional<std::string> createWriter();

  const std::string outputPath_;
  platform::AssetWriters& writers_;
  platform::AudioConversion& conversion_;
  const platform::AudioFormat stereoFormat_;
  std::mutex opening_;
  int bitRate_ = 0;
  std::vector<int> offered_;
  std::vector<int> untried_;
  std::vector<std::string> refused_;
  std::shared_ptr<platform::AssetWriter> writer_;
  std::shared_ptr<platform::AssetWriterInput> input_;
};

}  // namespace orvik
