#pragma once
// A media file writer for one AAC audio track in an MPEG-4 audio file.
//
// Life of a writer: create it for a path, check and add an input with the
// encoder settings, startWriting (opens the file), startSession at a source
// time, append sample buffers of interleaved 32-bit float PCM through the
// input, markAsFinished, finishWriting. The writer itself is used by one
// thread at a time; finishWriting's completion runs on a platform thread.
//
// Every backend provides this service (the shared one).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioConverter.h"

namespace orvik::platform {

struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0 marks an invalid time
  bool isValid() const { return timescale > 0; }
  double seconds() const { return isValid() ? double(value) / timescale : 0.0; }
};

enum class AssetWriterStatus : int { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

struct AssetWriterError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// Interleaved 32-bit float PCM frames with their presentation time.
struct SampleBuffer {
  std::vector<float> samples;
  uint32_t frames = 0;
  uint32_t channels = 0;
  double sampleRate = 0;
  CMTime presentationTime;
  CMTime frameDuration;
};

class AssetWriterInput {
 public:
  virtual ~AssetWriterInput() = default;
  // Tells the writer buffers come at capture pace (it must not stall them).
  virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
  // False while the writer cannot take more data (not started, finished,
  // failed, or busy).
  virtual bool isReadyForMoreMediaData() = 0;
  // Encodes and queues the frames; false when the writer failed or the
  // buffer does not match the input. Presentation times must not go back.
  virtual bool append(const SampleBuffer& buffer) = 0;
  // No more buffers for this input; later appends fail.
  virtual void markAsFinished() = 0;
};

class AssetWriter {
 public:
  virtual ~AssetWriter() = default;

  // Whether settings for an audio input could be applied by this writer.
  virtual bool canApplyOutputSettings(const AudioSettings& settings) = 0;
  // How much media goes into one movie fragment; every finished fragment is
  // on disk (flushed and synced), so a crash loses at most the one under way.
  virtual void setMovieFragmentInterval(CMTime interval) = 0;
  // An input for these encoder settings, not yet added; never null.
  virtual std::shared_ptr<AssetWriterInput> makeAudioInput(const AudioSettings& settings) = 0;
  // Whether the input can still be added (before startWriting, settings the
  // writer can apply).
  virtual bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) = 0;
  // Adds an input canAddInput accepted; the writer keeps it.
  virtual void addInput(const std::shared_ptr<AssetWriterInput>& input) = 0;

  // Opens the file and the encoder. False with error() set on failure.
  virtual bool startWriting() = 0;
  // Starts the timeline: buffers are placed relative to `sourceTime`.
  virtual void startSession(CMTime sourceTime) = 0;
  // The writer's state; any thread.
  virtual AssetWriterStatus status() = 0;
  // The first failure once status() is failed; none before.
  virtual std::optional<AssetWriterError> error() = 0;
  // Flushes the encoder, writes the last fragment and closes the file; then
  // runs `completion` on a platform thread. status() tells the outcome.
  virtual void finishWriting(std::function<void()> completion) = 0;
};

struct AssetWriterCreation {
  std::shared_ptr<AssetWriter> writer;  // null on failure
  AssetWriterError error;
};

class AssetWriters {
 public:
  virtual ~AssetWriters() = default;
  // A writer for an MPEG-4 audio (.m4a) file at `path`, whatever its
  // extension. The file is created here, owner-only, and only where nothing
  // exists yet (an existing file or symlink is an error, never followed or
  // overwritten); nothing is written into it before startWriting, and a
  // writer dropped before startWriting removes it again.
  virtual AssetWriterCreation createWriter(const std::string& path) = 0;
  // A sample buffer of interleaved float PCM in `format`; none when the
  // sample count does not match frames × channels or the format is not
  // interleaved 32-bit float.
  virtual std::optional<SampleBuffer> makeSampleBuffer(const AudioFormat& format, const float* samples,
                                                       uint32_t frames, CMTime presentationTime,
                                                       CMTime frameDuration) = 0;
};

}  // namespace orvik::platform
