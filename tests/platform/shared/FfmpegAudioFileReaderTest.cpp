// The FFmpeg audio file reader: first channel only, exact samples for lossless
// files, any read size, errors as values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "platform/shared/FfmpegAudioFileReader.h"

namespace orvik::platform {
namespace {

namespace fs = std::filesystem;

// A 16-bit stereo WAV: channel 0 counts up by one step per frame, channel 1 is its negation.
void writeRampWav(const fs::path& path, uint32_t frames) {
  // The layout is the 44-byte canonical PCM header: a RIFF chunk whose size counts the 36 header
  // bytes after it plus the data, a 16-byte fmt chunk, then the data chunk.
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // Each frame is two 16-bit samples, so 4 bytes; 50000 frames give 200000 data bytes and a RIFF
  // size of 200036.
  u32(36 + frames * 4);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  // Format 1, two channels and 16000 frames a second; the byte rate is 16000 × 4, and the block
  // align of 4 is the size of one frame.
  u32(16000);
  u32(16000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // The ramp spans -10000 to 9999 and wraps every 20000 frames: frame 0 is -10000, frame 10000
    // is 0, frame 20000 is -10000 again.
    const auto value = static_cast<int16_t>(static_cast<int>(i % 20000) - 10000);
    u16(static_cast<uint16_t>(value));
    // Channel 1 carries the negation, so a reader that mixed or averaged the channels would get
    // zeros and fail the exact comparison.
    u16(static_cast<uint16_t>(static_cast<int16_t>(-value)));
  }
}

TEST(FfmpegAudioFileReader, DeliversChannelZeroExactlyInAnyReadSize) {
  // The process id in the directory name keeps concurrent test runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("reader-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const uint32_t frames = 50000;
  writeRampWav(dir / "ramp.wav", frames);
  // The FLAC copy is made by the ffmpeg command-line tool, so the test needs it on the PATH; the
  // same ramp must come back exactly through a lossless codec as well as raw PCM.
  const std::string flac = "ffmpeg -nostdin -v error -y -i '" + (dir / "ramp.wav").string() + "' -c:a flac '" + (dir / "ramp.flac").string() + "'";
  ASSERT_EQ(std::system(flac.c_str()), 0);

  auto reader = makeFfmpegAudioFileReader();
  for (const char* name : {"ramp.wav", "ramp.flac"}) {
    // A capacity of 1 forces one call per frame, 999 divides neither the file nor any usual
    // decoder block, and 160000 is larger than the whole file, so one call can take everything.
    for (int64_t capacity : {1, 999, 160000}) {
      // Each capacity reopens the file, so every pass starts at frame 0.
      auto opened = reader->open((dir / name).string());
      ASSERT_TRUE(opened.file) << name << ": " << (opened.error ? opened.error->description : "");
      auto& file = *opened.file;
      EXPECT_EQ(file.sampleRate(), 16000.0);
      EXPECT_EQ(file.fileChannelCount(), 2);
      std::vector<float> all, block(static_cast<size_t>(capacity));
      for (;;) {
        int64_t read = -1;
        // read returns an error value that is empty on success and reports the frame count through
        // its last argument.
        ASSERT_FALSE(file.read(block.data(), capacity, read)) << name;
        ASSERT_LE(read, capacity);
        // A read of zero frames is the end of the file; it is not an error.
        if (read == 0) break;
        all.insert(all.end(), block.begin(), block.begin() + read);
      }
      // framePosition counts frames delivered to the caller, so after the last read it equals the
      // file's length.
      EXPECT_EQ(file.framePosition(), static_cast<int64_t>(frames)) << name << " " << capacity;
      ASSERT_EQ(all.size(), frames) << name << " " << capacity;
      for (uint32_t i = 0; i < frames; ++i) {
        // Samples are scaled by 1/32768, so 16-bit input maps exactly to floats in [-1, 1); for
        // frame 3 the expected value is -9997/32768.
        ASSERT_EQ(all[i], static_cast<float>(static_cast<int>(i % 20000) - 10000) / 32768.0f) << name << " frame " << i;
      }
    }
  }
  // A missing file is reported as an error value with no file, not thrown; its description joins
  // the path with the system's error text.
  const auto missing = reader->open((dir / "missing.wav").string());
  EXPECT_FALSE(missing.file);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->description, "could not open " + (dir / "missing.wav").string() + ": No such file or directory");
  fs::remove_all(dir);
}

// A file cut mid-sample (a crash, a copy stopped short) reads up to the cut;
// only a file with nothing decodable is an error.
TEST(FfmpegAudioFileReader, AFileCutShortReadsUpToTheCut) {
  // The directory name differs from the first test's, so the two tests do not share files.
  const fs::path dir = fs::temp_directory_path() / ("reader-cut-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  writeRampWav(dir / "ramp.wav", 50000);
  struct Case {
    uintmax_t size;
    // atLeast and atMost bound the frames read; a negative atLeast means the case must end in an
    // error.
    int64_t atLeast, atMost;  // frames; -1: an error
  };
  // The first size keeps the 44-byte header, 30000 whole frames and 3 stray bytes of frame 30000;
  // up to one 4096-frame block short of the cut is allowed. The second keeps a single data byte,
  // which is too little to decode.
  for (const Case& c : {Case{44 + 4 * 30000 + 3, 30000 - 4096, 30000}, Case{44 + 1, -1, -1}}) {
    SCOPED_TRACE(c.size);
    fs::copy_file(dir / "ramp.wav", dir / "cut.wav", fs::copy_options::overwrite_existing);
    // The header still claims 50000 frames after the cut, so the reader must trust the bytes
    // actually present, not the declared length.
    fs::resize_file(dir / "cut.wav", c.size);
    auto opened = makeFfmpegAudioFileReader()->open((dir / "cut.wav").string());
    // The error starts as open's error, so a failure either at open or during a read ends the loop
    // and is checked the same way.
    std::optional<AudioFileError> error = opened.error;
    std::vector<float> all, block(4096);
    while (opened.file && !error) {
      int64_t read = 0;
      error = opened.file->read(block.data(), 4096, read);
      if (read == 0) break;
      all.insert(all.end(), block.begin(), block.begin() + read);
    }
    if (c.atLeast < 0) {
      EXPECT_TRUE(error);
      // An expected error skips the sample checks, since nothing decoded is required.
      continue;
    }
    EXPECT_FALSE(error) << error->description;
    EXPECT_GE(int64_t(all.size()), c.atLeast);
    EXPECT_LE(int64_t(all.size()), c.atMost);
    // Every frame that did arrive must still match the ramp: a short file loses its tail, never
    // values in the middle.
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i], static_cast<float>(static_cast<int>(i % 20000) - 10000) / 32768.0f) << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvik::platform
