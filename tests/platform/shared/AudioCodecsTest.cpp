// The shared converter and AAC writer, checked against ffprobe and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "meeting/AudioFileCheck.h"
#include "platform/shared/AudioCodecs.h"

namespace orvik::platform {
namespace {

using orvik::testing::decode;
using orvik::testing::probe;
using orvik::testing::tonePower;

// Returns interleaved frames with the same sample on every channel. startFrame keeps the phase
// continuous across calls: buffer 1 of 480 frames starts at frame 480, exactly where buffer 0
// ended.
std::vector<float> sineFrames(double frequency, double rate, uint32_t channels, uint64_t startFrame, uint32_t frames,
                              float level = 0.5f) {
  std::vector<float> out(size_t(frames) * channels);
  for (uint32_t f = 0; f < frames; ++f) {
    float v = level * float(std::sin(2 * M_PI * frequency * double(startFrame + f) / rate));
    for (uint32_t c = 0; c < channels; ++c) out[size_t(f) * channels + c] = v;
  }
  return out;
}

// Splits one second of 48 kHz stereo into 100 separate convert calls, so any state lost between
// calls shows up as missing samples or a click at a seam.
TEST(AudioConverter, ResamplesAcrossBuffersWithoutLosingSamples) {
  auto conversion = makeAudioConversion();
  auto from = *conversion->makePCMFormat(CommonFormat::Float32, 48000, 2, true);
  auto to = *conversion->makePCMFormat(CommonFormat::Float32, 16000, 1, false);
  auto converter = conversion->makeConverter(from, to);
  ASSERT_TRUE(converter);
  std::vector<float> all;
  for (int i = 0; i < 100; ++i) {  // 100 buffers of 10 ms
    auto input = sineFrames(440, 48000, 2, uint64_t(i) * 480, 480);
    // Room for the nominal 480 × 16000 / 48000 = 160 output frames plus 64 frames of slack, in
    // case one call emits more than the exact ratio.
    auto output = *conversion->makePCMBuffer(to, 480 * 16000 / 48000 + 64);
    std::string error;
    // Any status but Error is accepted. Only the first frameLength frames of channel 0 hold
    // output, so exactly those are appended.
    ASSERT_NE(converter->convert(input.data(), 480, output, error), ConverterOutputStatus::Error) << error;
    all.insert(all.end(), output.channelData[0].begin(), output.channelData[0].begin() + output.frameLength);
  }
  // One second in, one second out, less the resampler's delay.
  EXPECT_GT(all.size(), 15900u);
  // 100 buffers × 160 frames = 16000 is the most the input can yield. The lower bound above allows
  // the resampler's startup delay.
  EXPECT_LE(all.size(), 16000u);
  // A continuous tone: no clicks at buffer seams, all energy at 440 Hz.
  EXPECT_GT(tonePower(all, 1000, 15000, 440, 16000), 0.05);
  EXPECT_LT(tonePower(all, 1000, 15000, 1000, 16000), 0.001);
  double biggestStep = 0;
  for (size_t i = 1001; i < 15000; ++i) biggestStep = std::max(biggestStep, double(std::fabs(all[i] - all[i - 1])));
  // A 0.5-amplitude 440 Hz sine moves at most 0.5 · 2π · 440 / 16000 ≈ 0.086 per sample at 16 kHz.
  // With 20% margin the bound is about 0.104, so any jump at a buffer seam fails.
  EXPECT_LT(biggestStep, 0.5 * 2 * M_PI * 440 / 16000 * 1.2);
}

TEST(AudioConverter, TakesTheFirstChannelWithoutMixing) {
  auto conversion = makeAudioConversion();
  auto from = *conversion->makePCMFormat(CommonFormat::Float32, 16000, 2, true);
  auto to = *conversion->makePCMFormat(CommonFormat::Float32, 16000, 1, false);
  auto converter = conversion->makeConverter(from, to);
  // Left is 0.25 and right is −0.75. A mix would give (0.25 − 0.75) / 2 = −0.25, so reading 0.25
  // proves the first channel is taken as is.
  std::vector<float> input;
  for (int f = 0; f < 1600; ++f) {
    input.push_back(0.25f);
    input.push_back(-0.75f);
  }
  auto output = *conversion->makePCMBuffer(to, 1700);
  std::string error;
  converter->convert(input.data(), 1600, output, error);
  ASSERT_GT(output.frameLength, 1000u);
  // Frame 500 sits well inside the output, past any startup transient.
  EXPECT_NEAR(output.channelData[0][500], 0.25f, 1e-4);
}

TEST(AudioConverter, RefusesWhatItCannotConvert) {
  auto conversion = makeAudioConversion();
  // A zero sample rate or zero channels yields no format instead of throwing.
  EXPECT_FALSE(conversion->makePCMFormat(CommonFormat::Float32, 0, 1, false));
  EXPECT_FALSE(conversion->makePCMFormat(CommonFormat::Float32, 16000, 0, false));
  auto int16 = *conversion->makePCMFormat(CommonFormat::Int16, 16000, 1, false);
  auto mono = *conversion->makePCMFormat(CommonFormat::Float32, 16000, 1, false);
  // Int16 to Float32 is not a conversion this converter offers, so it returns empty.
  EXPECT_FALSE(conversion->makeConverter(int16, mono));
  EXPECT_FALSE(conversion->makeFormat(AudioSettings{kAudioFormatLinearPCM, 16000, 2, {}}));
}

TEST(AudioConverter, AacBitRatesComeFromTheEncoder) {
  auto conversion = makeAudioConversion();
  auto aacFormat = conversion->makeFormat(AudioSettings{kAudioFormatMPEG4AAC, 16000, 2, {}});
  ASSERT_TRUE(aacFormat);
  auto pcm = *conversion->makePCMFormat(CommonFormat::Float32, 16000, 2, true);
  // This converter is built only to ask the encoder which bit rates it accepts for 16 kHz stereo.
  auto query = conversion->makeConverter(pcm, *aacFormat);
  ASSERT_TRUE(query);
  auto rates = query->applicableEncodeBitRates();
  ASSERT_TRUE(rates);
  EXPECT_NE(std::find(rates->begin(), rates->end(), 96000), rates->end());
  EXPECT_NE(std::find(rates->begin(), rates->end(), 48000), rates->end());
  // 16 kHz stereo AAC cannot carry more than 6144 bits per channel per frame.
  EXPECT_LE(rates->back(), 192000);
  // The list is ascending, which is also why back() above is the largest rate.
  EXPECT_TRUE(std::is_sorted(rates->begin(), rates->end()));
}

class AssetWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name in the directory keep concurrent or repeated runs from sharing
    // files. TearDown removes the whole directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvik-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Settings are checked, the input is made and added, writing starts, and then the session
  // starts, in that order. It uses EXPECT rather than ASSERT because ASSERT cannot return from a
  // function that returns a value.
  std::shared_ptr<AssetWriter> startedWriter(const std::string& path, int bitRate) {
    auto created = writers_->createWriter(path);
    EXPECT_TRUE(created.writer);
    auto& writer = created.writer;
    AudioSettings settings{kAudioFormatMPEG4AAC, 16000, 2, bitRate};
    EXPECT_TRUE(writer->canApplyOutputSettings(settings));
    // 6000 / 600 gives 10 s fragments, which the cut-short test relies on.
    writer->setMovieFragmentInterval(CMTime{6000, 600});
    input_ = writer->makeAudioInput(settings);
    input_->setExpectsMediaDataInRealTime(true);
    EXPECT_TRUE(writer->canAddInput(input_));
    writer->addInput(input_);
    EXPECT_TRUE(writer->startWriting());
    // The session starts at 0 on a 16 kHz timescale, so sample buffers stamped in frames line up
    // with it.
    writer->startSession(CMTime{0, 16000});
    return writer;
  }

  // Appends 800-frame windows: system tone on channel 1, mic tone on channel 2.
  void appendWindows(uint64_t firstWindow, uint64_t count) {
    auto format = AudioFormat{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 2, true};
    for (uint64_t w = firstWindow; w < firstWindow + count; ++w) {
      // Each window is 800 frames, 50 ms at 16 kHz, so 20 windows make a second. Starting at w ×
      // 800 keeps both tones continuous across windows and across calls.
      auto left = sineFrames(440, 16000, 1, w * 800, 800);
      auto right = sineFrames(1000, 16000, 1, w * 800, 800);
      std::vector<float> stereo(1600);
      for (int i = 0; i < 800; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
      }
      // The presentation time is the window's first frame over 16000, and the duration is one
      // frame per sample.
      auto buffer = writers_->makeSampleBuffer(format, stereo.data(), 800, CMTime{int64_t(w * 800), 16000},
                                               CMTime{1, 16000});
      ASSERT_TRUE(buffer);
      ASSERT_TRUE(input_->isReadyForMoreMediaData());
      ASSERT_TRUE(input_->append(*buffer));
    }
  }

  // Set by startedWriter and used by appendWindows, so startedWriter must run first.
  std::filesystem::path dir_;
  std::shared_ptr<AssetWriters> writers_ = makeAssetWriters();
  std::shared_ptr<AssetWriterInput> input_;
};

TEST_F(AssetWriterTest, WritesAStereoAacFileThatDecodesToBothTones) {
  auto path = (dir_ / "take.m4a").string();
  auto writer = startedWriter(path, 96000);
  appendWindows(0, 60);  // 3 s
  // The input is marked finished before finishWriting. The completion callback may run on another
  // thread, so the promise blocks until it does.
  input_->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(writer->status(), AssetWriterStatus::Completed) << (writer->error() ? writer->error()->description : "");

  auto probed = probe(path);
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_EQ(probed.sampleRate, 16000);
  EXPECT_EQ(probed.channels, 2);
  EXPECT_NEAR(probed.durationSeconds, 3.0, 0.1);

  auto planes = decode(path, 2);
  // The encoder's priming is not played: 3 s decode to 3 s and the last
  // encoder frame's padding, not more.
  EXPECT_GE(planes[0].size(), size_t(48000));
  // 48000 + 1024 allows at most one AAC frame of padding after the 3 s.
  EXPECT_LT(planes[0].size(), size_t(48000 + 1024));
  // Each channel carries its own tone and little of the other, so channels are neither swapped nor
  // mixed.
  EXPECT_GT(tonePower(planes[0], 8000, 40000, 440, 16000), 0.02);
  EXPECT_LT(tonePower(planes[0], 8000, 40000, 1000, 16000), 0.002);
  EXPECT_GT(tonePower(planes[1], 8000, 40000, 1000, 16000), 0.02);
  EXPECT_LT(tonePower(planes[1], 8000, 40000, 440, 16000), 0.002);
}

TEST_F(AssetWriterTest, ALoudSoundAfterAQuietStretchIsHeldToTheBitRate) {
  // A quiet tone lets the encoder code frames once, without rate control;
  // loud noise after it needs rate control back, or it takes half as many
  // bits again as the bit rate allows.
  auto path = (dir_ / "loud.m4a").string();
  auto writer = startedWriter(path, 96000);
  auto format = AudioFormat{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 2, true};
  // A fixed-seed linear congruential generator makes the noise the same on every run.
  uint32_t noise = 12345;
  for (int64_t w = 0; w < 80; ++w) {  // 2 s of a quiet tone, then 2 s of loud noise
    std::vector<float> stereo(1600);
    for (int i = 0; i < 800; ++i) {
      for (int c = 0; c < 2; ++c) {
        noise = noise * 1664525u + 1013904223u;
        // The first 40 windows (2 s) hold a 0.05-amplitude tone. After that, the top 24 bits over
        // 2^24 give [0, 1), and shifting and scaling give noise in [−0.4, 0.4).
        stereo[2 * i + c] = w < 40 ? 0.05f * float(std::sin(2 * M_PI * 440 * double(w * 800 + i) / 16000))
                                   : 0.8f * (float(noise >> 8) / float(1 << 24) - 0.5f);
      }
    }
    auto buffer = writers_->makeSampleBuffer(format, stereo.data(), 800, CMTime{w * 800, 16000}, CMTime{1, 16000});
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(input_->append(*buffer));
  }
  input_->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(writer->status(), AssetWriterStatus::Completed) << (writer->error() ? writer->error()->description : "");

  // ffprobe prints one packet size in bytes per line.
  auto sizes = orvik::testing::runCapture("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" +
                                          path + "' 2>/dev/null");
  std::vector<int> packets;
  std::istringstream lines(sizes);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) packets.push_back(std::stoi(line));
  }
  // 4 s at 15.625 frames per second is 62.5 frames, so at least 62 packets.
  ASSERT_GE(packets.size(), size_t(62));
  // 96000 bits per second × 1024 / 16000 s = 6144 bits = 768 bytes per frame.
  const int budgetBytes = 96000 * 1024 / 16000 / 8;
  // 6144 × 2 / 8 = 1536 bytes for two channels.
  EXPECT_LE(*std::max_element(packets.begin(), packets.end()), 6144 * 2 / 8);  // what an AAC frame may hold
  // The noise's last second: 15 frames.
  double lastSecond = 0;
  // Sums the 15 packets before the last one, leaving out the final, possibly padded frame.
  for (size_t i = packets.size() - 16; i + 1 < packets.size(); ++i) lastSecond += packets[i];
  // The noise must average under 1.15 × 768 ≈ 883 bytes per frame.
  EXPECT_LT(lastSecond / 15, 1.15 * budgetBytes);
  auto planes = decode(path, 2);
  ASSERT_GE(planes[0].size(), size_t(64000));
  EXPECT_GT(tonePower(planes[0], 8000, 30000, 440, 16000), 0.0002);
  // Samples 40000 to 62000 lie inside the noise, which starts at frame 32000.
  EXPECT_GT(orvik::testing::rms(planes[0], 40000, 62000), 0.1);
}

TEST_F(AssetWriterTest, AFileCutShortKeepsEveryFinishedFragment) {
  auto path = (dir_ / "cut.m4a").string();
  auto writer = startedWriter(path, 64000);
  // 260 windows × 50 ms = 13 s against the 10 s fragment interval.
  appendWindows(0, 260);  // 13 s: one whole 10 s fragment, then more in the encoder
  // No finish: copy the file as a crash would leave it.
  auto copy = (dir_ / "copy.m4a").string();
  // Copied while the writer is still open and unfinished.
  std::filesystem::copy_file(path, copy);
  auto planes = decode(copy, 2);
  // The whole first 160000-sample fragment must decode, with 2048 samples of leeway. Audio not yet
  // in a finished fragment adds less than 3 s.
  EXPECT_GE(planes[0].size(), size_t(16000 * 10) - 2048);
  EXPECT_LT(planes[0].size(), size_t(16000 * 13));
}

TEST_F(AssetWriterTest, AGapInPresentationTimesBecomesSilence) {
  auto path = (dir_ / "gap.m4a").string();
  auto writer = startedWriter(path, 64000);
  appendWindows(0, 20);
  // Windows 20 to 39 are skipped, so frames 16000 to 32000 are missing, yet the file still lasts 3
  // s.
  appendWindows(40, 20);  // 1 s missing in the middle
  input_->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  auto probed = probe(path);
  EXPECT_NEAR(probed.durationSeconds, 3.0, 0.1);
  auto planes = decode(path, 2);
  // Samples 18000 to 30000 lie inside the gap. After it, a 0.5-amplitude sine has an RMS of about
  // 0.35.
  EXPECT_LT(orvik::testing::rms(planes[0], 18000, 30000), 0.01);
  EXPECT_GT(orvik::testing::rms(planes[0], 34000, 46000), 0.2);
}

TEST_F(AssetWriterTest, NonFiniteSamplesBecomeSilenceNotAFailedFile) {
  auto path = (dir_ / "burst.m4a").string();
  auto writer = startedWriter(path, 96000);
  appendWindows(0, 20);
  auto format = AudioFormat{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 2, true};
  int64_t window = 20;
  // Windows 20, 21 and 22 are filled with NaN, +∞ and −∞, and each append must still succeed.
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    std::vector<float> stereo(1600, bad);
    auto buffer = writers_->makeSampleBuffer(format, stereo.data(), 800, CMTime{window++ * 800, 16000}, CMTime{1, 16000});
    ASSERT_TRUE(input_->append(*buffer));
  }
  // Resumes at window 23, giving 60 windows, 3 s in all.
  appendWindows(23, 37);
  input_->markAsFinished();
  std::promise<void> done;
  writer->finishWriting([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(writer->status(), AssetWriterStatus::Completed) << (writer->error() ? writer->error()->description : "");
  auto planes = decode(path, 2);
  ASSERT_GE(planes[0].size(), size_t(48000));
  // The tone after the burst is intact, so the encoder recovered.
  EXPECT_GT(tonePower(planes[0], 24000, 47000, 440, 16000), 0.02);
  // Samples 16800 to 18400 lie within the bad windows, which span frames 16000 to 18400.
  EXPECT_LT(orvik::testing::rms(planes[0], 16800, 18400), 0.01);  // the bad windows are silence
}

TEST_F(AssetWriterTest, TheFileIsNewPrivateAndNeverReachedThroughALink) {
  std::ofstream(dir_ / "victim") << "keep";
  // A symbolic link to victim and a plain existing file. createWriter must refuse both, reporting
  // "File exists", rather than open either.
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "link.m4a");
  std::ofstream(dir_ / "existing.m4a") << "old";
  for (const char* name : {"link.m4a", "existing.m4a"}) {
    auto created = writers_->createWriter((dir_ / name).string());
    EXPECT_FALSE(created.writer) << name;
    EXPECT_NE(created.error.description.find("File exists"), std::string::npos) << created.error.description;
  }
  std::ifstream victim(dir_ / "victim");
  // Victim's contents are unchanged.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>()), "keep");

  auto path = dir_ / "new.m4a";
  {
    auto unused = writers_->createWriter(path.string());
    ASSERT_TRUE(unused.writer);
    // Exactly owner read and write, with no group or other bits.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // A writer dropped before writing starts removes its file.
  EXPECT_FALSE(std::filesystem::exists(path));  // given up before writing: removed
}

TEST_F(AssetWriterTest, FailuresAreReportedNotThrown) {
  auto missing = writers_->createWriter((dir_ / "no-such-dir" / "x.m4a").string());
  EXPECT_FALSE(missing.writer);
  // A missing parent directory is reported in the error description, with no writer and no
  // exception.
  EXPECT_NE(missing.error.description.find("No such file"), std::string::npos) << missing.error.description;

  auto created = writers_->createWriter((dir_ / "x.m4a").string());
  ASSERT_TRUE(created.writer);
  AudioSettings settings{kAudioFormatMPEG4AAC, 16000, 2, 96000};
  auto input = created.writer->makeAudioInput(settings);
  // The input is not ready before writing starts.
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  created.writer->addInput(input);
  EXPECT_TRUE(created.writer->startWriting());
  // A second startWriting returns false and moves the writer to Failed with that message.
  EXPECT_FALSE(created.writer->startWriting());
  EXPECT_EQ(created.writer->status(), AssetWriterStatus::Failed);
  ASSERT_TRUE(created.writer->error());
  EXPECT_EQ(created.writer->error()->description, "the writer was already started");

  auto other = writers_->createWriter((dir_ / "y.m4a").string()).writer;
  // 1234 bits per second is not an accepted bit rate, and 12345 Hz is not an accepted sample rate.
  EXPECT_FALSE(other->canApplyOutputSettings(AudioSettings{kAudioFormatMPEG4AAC, 16000, 2, 1234}));
  EXPECT_FALSE(other->canApplyOutputSettings(AudioSettings{kAudioFormatMPEG4AAC, 12345, 2, {}}));
}

}  // namespace
}  // namespace orvik::platform
