// The "diarize" command end to end: real files decoded by FFmpeg, the test
// model (speaker s is a tone at 400 + 500·s Hz), exact output and error lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <unistd.h>

#include "helper/diarize/Diarize.h"
#include "platform/Platform.h"
#include "platform/shared/FfmpegAudioFileReader.h"
#include "tarvic3/TestModel.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Standard output and error of the process, captured at the descriptor level.
class Captured {
 public:
  // Flushes the C stdio buffers first, so text written before the capture reaches the real streams
  // and not the files. It then keeps duplicates of descriptors 1 and 2 so that finish can put them
  // back. Both files are created or emptied in the given directory, so a later Captured in the
  // same directory overwrites what an earlier one caught.
  Captured(const fs::path& dir) : out_(dir / "stdout"), err_(dir / "stderr") {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    redirect(out_, STDOUT_FILENO);
    redirect(err_, STDERR_FILENO);
  }
  // Restores the descriptors and returns {stdout, stderr}.
  std::pair<std::string, std::string> finish() {
    ::dup2(savedOut_, STDOUT_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedOut_);
    ::close(savedErr_);
    // The files are read only after dup2 has swapped descriptors 1 and 2 back, so each file holds
    // everything written through those descriptors while the capture was on.
    return {read(out_), read(err_)};
  }

 private:
  // Opens the file, creating or emptying it, readable only by its owner. dup2 points fd at it, and
  // the extra descriptor is then closed because fd alone keeps the file open.
  static void redirect(const fs::path& path, int fd) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, fd);
    ::close(file);
  }
  // Reads the whole file byte for byte through istreambuf_iterator, so newlines and exact bytes
  // survive for the exact-match checks.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path out_, err_;
  // These are the original stdout and stderr descriptors, duplicated in the constructor and closed
  // in finish.
  int savedOut_, savedErr_;
};

// One command's result: the status runDiarize returned and everything it wrote to each stream.
struct CommandRun {
  int status;
  std::string out, err;
};

// Channel samples: a tone for `speaker` between `from` and `to` seconds.
struct Tone {
  int speaker;
  double from, to;
};

// Starts from rate·seconds zero samples and writes each tone as a half-amplitude sine into indices
// [from·rate, to·rate), stopping at the buffer's end. A later tone overwrites an earlier one where
// they overlap. For example, at rate 16000 the tone {1, 2.5, 4.0} fills indices 40000 to 63999.
// The phase uses the absolute index i, so a tone's phase depends on where it starts in the buffer.
std::vector<float> channel(int rate, double seconds, const std::vector<Tone>& tones) {
  std::vector<float> samples(static_cast<size_t>(rate * seconds), 0.0f);
  for (const auto& tone : tones) {
    for (size_t i = static_cast<size_t>(tone.from * rate); i < static_cast<size_t>(tone.to * rate) && i < samples.size(); ++i) {
      samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * tarvic3::TestModel::toneHz(tone.speaker) * static_cast<double>(i) / rate));
    }
  }
  return samples;
}

// Writes a 44-byte PCM header followed by interleaved 16-bit frames. The RIFF size is 36 + data
// bytes, the byte rate is rate·channels·2 and the block align is channels·2. The frame count is
// taken from the first channel, so every channel must be at least that long. For example, 5 s mono
// at 16000 Hz gives 80000 frames, 160000 data bytes and a RIFF size of 160036.
void writeWav(const fs::path& path, int rate, const std::vector<std::vector<float>>& channels) {
  const uint16_t count = static_cast<uint16_t>(channels.size());
  const uint32_t frames = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  const uint32_t dataBytes = frames * count * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(count);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * count * 2);
  u16(static_cast<uint16_t>(count * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    // Scales each float by 32767 and rounds it. The cast through int16_t keeps the
    // two's-complement bits for the 16-bit writer, so 0.5 becomes 16384 (16383.5 rounded away from
    // zero).
    for (const auto& c : channels) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(c[i] * 32767.0f))));
  }
}

// Runs ffmpeg with no stdin and errors-only logging, overwriting the target. A non-zero exit fails
// the test with the full command, but ASSERT only returns from this helper, so the caller carries
// on.
void convert(const fs::path& from, const fs::path& to, const std::string& codecOptions) {
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + from.string() + "' " + codecOptions + " '" + to.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Diarize : public ::testing::Test {
 protected:
  // The installed platform uses the FFmpeg-backed reader, so runDiarize decodes real files. Each
  // test gets its own temporary directory, named from two random numbers, and the test model is
  // written into its models subdirectory.
  void SetUp() override {
    auto platform = std::make_shared<platform::Platform>();
    platform->provide<platform::AudioFileReader>(platform::makeFfmpegAudioFileReader());
    platform::install(platform);
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("diarize-test-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
    models_ = dir_ / "models";
    tarvic3::TestModel::writeDirectory(models_, modelFileName);
  }
  // Installs an empty platform so the FFmpeg reader does not outlive the test, then deletes the
  // directory along with the audio, the models and the capture files.
  void TearDown() override {
    platform::install(std::make_shared<platform::Platform>());
    fs::remove_all(dir_);
  }

  // Only runDiarize runs inside the capture, and the capture files land in the test directory,
  // which TearDown removes.
  CommandRun run(std::vector<std::string> args) {
    Captured captured(dir_);
    const int status = runDiarize(args);
    auto [out, err] = captured.finish();
    return {status, out, err};
  }
  // Builds the argument vector the helper would receive: program name, command, audio path, models
  // directory.
  CommandRun diarize(const fs::path& audio, const fs::path& models) {
    return run({"orvik_helper", "diarize", audio.string(), models.string()});
  }

  // The test model is written under this file name, and the "not found" failure messages must
  // contain it.
  const std::string modelFileName = "Tarvic3Diarizer_c128_split_w8a8.mlmodelc";
  fs::path dir_, models_;
};

// The turns of an output line, after checking its exact shape: the line must
// be exactly what its own values print as with two decimals and no spaces.
std::vector<std::tuple<double, double, int>> turnsOf(const std::string& line) {
  std::vector<std::tuple<double, double, int>> turns;
  // Passing false for exceptions makes a malformed line come back as a discarded value instead of
  // throwing. The test then records a failure and returns an empty list.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("turns")) {
    ADD_FAILURE() << "not a turns line: " << line;
    return turns;
  }
  // Re-prints the parsed values with %.2f and no spaces, and compares the result with the original
  // line. Extra spaces, reordered keys, more digits or a missing final newline all fail. For
  // example, the turn 0.5–2.0 for speaker 0 must read {"start":0.50,"end":2.00,"speaker":0}.
  std::string rebuilt = "{\"turns\":[";
  char buffer[128];
  for (const auto& t : json["turns"]) {
    turns.emplace_back(t["start"].get<double>(), t["end"].get<double>(), t["speaker"].get<int>());
    // turns already holds the current turn, so a size above 1 means a comma goes before it.
    std::snprintf(buffer, sizeof buffer, "%s{\"start\":%.2f,\"end\":%.2f,\"speaker\":%d}", turns.size() > 1 ? "," : "",
                  std::get<0>(turns.back()), std::get<1>(turns.back()), std::get<2>(turns.back()));
    rebuilt += buffer;
  }
  rebuilt += "]}\n";
  EXPECT_EQ(line, rebuilt);
  return turns;
}

void expectTurns(const std::string& line, const std::vector<std::tuple<double, double, int>>& expected, const std::string& what) {
  const auto turns = turnsOf(line);
  // The sizes are compared first, and ASSERT stops on a mismatch so the indexing below stays in
  // range.
  ASSERT_EQ(turns.size(), expected.size()) << what << ": " << line;
  for (size_t i = 0; i < turns.size(); ++i) {
    // Turn edges fall on 80 ms encoder frames and the window smears onsets.
    EXPECT_NEAR(std::get<0>(turns[i]), std::get<0>(expected[i]), 0.1) << what << ": " << line;
    EXPECT_NEAR(std::get<1>(turns[i]), std::get<1>(expected[i]), 0.1) << what << ": " << line;
    // Unlike the edges, the speaker index must match exactly.
    EXPECT_EQ(std::get<2>(turns[i]), std::get<2>(expected[i])) << what << ": " << line;
  }
}

// Each case has too few or too many arguments. Every one must exit 2 with only the usage line on
// stderr.
TEST_F(Diarize, WrongArgumentCountsPrintTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"orvik_helper", "diarize"},
      {"orvik_helper", "diarize", "a.wav"},
      {"orvik_helper", "diarize", "a.wav", "models", "extra"},
  };
  for (const auto& args : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.status, 2) << args.size();
    EXPECT_EQ(result.err, "diarize <audioPath> <modelsDir>\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Diarize, TurnsOfWavFlacAndRecorderM4a) {
  // Speaker 0 talks from 0.5 to 2.0 s and speaker 1 from 2.5 to 4.0 s. Because the stereo files
  // must give the same two turns as the mono ones, speaker 3 on the second channel must never
  // appear.
  const auto ch0 = channel(16000, 5.0, {{0, 0.5, 2.0}, {1, 2.5, 4.0}});
  const auto ch1 = channel(16000, 5.0, {{3, 0.0, 5.0}});  // the second channel is never heard
  writeWav(dir_ / "mono.wav", 16000, {ch0});
  writeWav(dir_ / "stereo.wav", 16000, {ch0, ch1});
  // convert runs the ffmpeg program itself, so it must be installed wherever these tests run.
  convert(dir_ / "mono.wav", dir_ / "mono.flac", "-c:a flac");
  convert(dir_ / "stereo.wav", dir_ / "stereo.m4a", "-c:a aac -b:a 96k");
  const std::vector<std::tuple<double, double, int>> expected = {{0.5, 2.0, 0}, {2.5, 4.0, 1}};
  for (const char* name : {"mono.wav", "stereo.wav", "mono.flac", "stereo.m4a"}) {
    const auto result = diarize(dir_ / name, models_);
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.err, "") << name;
    expectTurns(result.out, expected, name);
  }
}

// 35 s at 16000 Hz is 560000 samples. Speaker 4 appears both first and last, so the same index
// must come back for turns far apart.
TEST_F(Diarize, LongRecordingAcrossManyChunks) {
  // 35 s: several chunks and reads; speaker 4 talks across the first chunk boundary.
  writeWav(dir_ / "long.wav", 16000, {channel(16000, 35.0, {{4, 8.0, 12.0}, {2, 20.0, 21.0}, {4, 30.0, 35.0}})});
  const auto result = diarize(dir_ / "long.wav", models_);
  EXPECT_EQ(result.status, 0) << result.err;
  expectTurns(result.out, {{8.0, 12.0, 4}, {20.0, 21.0, 2}, {30.0, 35.0, 4}}, "long.wav");
}

TEST_F(Diarize, EmptyFilePrintsNoTurns) {
  // No frames: the file is just the 44-byte header with a data size of 0.
  writeWav(dir_ / "empty.wav", 16000, {std::vector<float>{}});
  const auto result = diarize(dir_ / "empty.wav", models_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"turns\":[]}\n");
  EXPECT_EQ(result.err, "");
}

// Prepares one input per failure: 48 kHz audio, good 16 kHz audio, a text file named .wav, a model
// set to fail on its first prediction, and an empty model directory.
TEST_F(Diarize, FailuresWriteOneDiarizeLineAndExitOne) {
  writeWav(dir_ / "48k.wav", 48000, {channel(48000, 1.0, {{0, 0.0, 1.0}})});
  writeWav(dir_ / "ok.wav", 16000, {channel(16000, 1.0, {{0, 0.0, 1.0}})});
  std::ofstream(dir_ / "text.wav") << "not audio at all\n";
  tarvic3::TestModel::Options failing;
  failing.failAtCall = 1;
  tarvic3::TestModel::writeDirectory(dir_ / "failing", modelFileName, failing);
  fs::create_directories(dir_ / "nomodel");

  struct Case {
    const char* name;
    fs::path audio, models;
    std::string expected;  // exact, or a prefix when it ends with "…"
  };
  // The third case pairs a missing audio file with a missing model and expects the model error,
  // which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {"48 kHz", dir_ / "48k.wav", models_,
       "diarize: Invalid Tarvic 3 diarization state: audio is 48000 Hz, expected 16000\n"},
      {"no model", dir_ / "ok.wav", dir_ / "nomodel",
       "diarize: Failed to load Tarvic 3 diarization model: " + modelFileName + " not found in " +
           (dir_ / "nomodel").string() + "\n"},
      {"the model is checked before the audio", dir_ / "missing.wav", dir_ / "nomodel",
       "diarize: Failed to load Tarvic 3 diarization model: " + modelFileName + " not found in " +
           (dir_ / "nomodel").string() + "\n"},
      {"prediction fails", dir_ / "ok.wav", dir_ / "failing",
       "diarize: test model: prediction 1 failed as configured\n"},
      {"missing audio file", dir_ / "missing.wav", models_, "diarize: could not open " + (dir_ / "missing.wav").string() + ": …"},
      {"not an audio file", dir_ / "text.wav", models_, "diarize: could not …"},
  };
  for (const auto& c : cases) {
    const auto result = diarize(c.audio, c.models);
    // Every failure must exit 1 and leave stdout empty.
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    const std::string ellipsis = "…";
    // The "…" is a multi-byte UTF-8 character, so its byte length is stripped. After the fixed
    // prefix, the message is only required to be one line ending in a newline.
    if (c.expected.ends_with(ellipsis)) {
      const auto prefix = c.expected.substr(0, c.expected.size() - ellipsis.size());
      EXPECT_TRUE(result.err.starts_with(prefix)) << c.name << ": " << result.err;
      EXPECT_TRUE(result.err.ends_with("\n")) << c.name;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name;
    } else {
      EXPECT_EQ(result.err, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvik
