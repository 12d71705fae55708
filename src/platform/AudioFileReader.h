#pragma once
// Reading audio files for processing (the "diarize" command).
//
// The processing format is 32-bit float samples of the file's first channel
// at the file's own sample rate: other channels are ignored (not mixed) and
// nothing is resampled, so callers check the rate themselves.
//
// Failures are values: an AudioFileError with a human-readable description,
// never an exception. Instances are used from one thread at a time.
//
// Every backend provides this service (the shared one).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvik::platform {

struct AudioFileError {
  std::string description;
};

class AudioFile {
 public:
  virtual ~AudioFile() = default;
  // Sample rate of the processing format, Hz.
  virtual double sampleRate() const = 0;
  // Channels stored in the file (only the first is delivered).
  virtual int fileChannelCount() const = 0;
  // Frames delivered so far.
  virtual int64_t framePosition() const = 0;
  // Reads up to `capacity` frames of the first channel into `samples`;
  // `framesRead` is 0 only at the end of the file. A damaged stretch ends the
  // file's audio there (a take cut by a crash reads up to its cut); it is an
  // error only when nothing before it decoded. On error nothing more can be
  // read.
  virtual std::optional<AudioFileError> read(float* samples, int64_t capacity, int64_t& framesRead) = 0;
};

class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;

  struct Opened {
    std::unique_ptr<AudioFile> file;     // set on success
    std::optional<AudioFileError> error;  // set on failure
  };
  // Opens `path` for reading: any container and codec the implementation
  // decodes (WAV, FLAC and AAC in MPEG-4 at least).
  virtual Opened open(const std::string& path) = 0;
};

}  // namespace orvik::platform
