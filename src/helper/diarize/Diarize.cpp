#include "helper/diarize/Diarize.h"

#include <cstdio>
#include <exception>
#include <sstream>

#include "platform/AudioFileReader.h"
#include "platform/Platform.h"
#include "support/Stdio.h"
#include "tarvic3/Tarvic3Diarizer.h"

namespace orvik {
namespace {

using tarvic3::Tarvic3Config;
using tarvic3::Tarvic3Error;

// Reading fails with the platform's own description.
struct ReadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void appendProbabilities(std::vector<float>& all, const std::vector<tarvic3::Tarvic3ChunkResult>& results) {
  for (const auto& result : results) all.insert(all.end(), result.probabilities.begin(), result.probabilities.end());
}

std::string formatTurns(const std::vector<tarvic3::Tarvic3Segment>& turns) {
  std::string line = "{\"turns\":[";
  char buffer[128];
  for (size_t i = 0; i < turns.size(); ++i) {
    if (i > 0) line += ",";
    std::snprintf(buffer, sizeof buffer, "{\"start\":%.2f,\"end\":%.2f,\"speaker\":%d}",
                  static_cast<double>(turns[i].startSeconds), static_cast<double>(turns[i].endSeconds),
                  turns[i].speakerIndex);
    line += buffer;
  }
  line += "]}\n";
  return line;
}

std::string diarize(const std::string& audioPath, const std::string& modelsDir) {
  const auto& config = Tarvic3Config::c128SplitW8A8();
  auto models = tarvic3::Tarvic3Models::load(config, modelsDir, tarvic3::ComputeUnits::all);
  tarvic3::Tarvic3Diarizer diarizer(config, std::move(models));

  auto opened = platform::get<platform::AudioFileReader>().open(audioPath);
  if (!opened.file) throw ReadFailure(opened.error ? opened.error->description : "could not open " + audioPath);
  auto& file = *opened.file;
  if (file.sampleRate() != Tarvic3Config::sampleRate) {
    std::ostringstream message;
    message << "audio is " << file.sampleRate() << " Hz, expected " << Tarvic3Config::sampleRate;
    throw Tarvic3Error::invalidState(message.str());
  }

  // Ten seconds per read keeps memory flat for any length of recording.
  const int64_t capacity = static_cast<int64_t>(Tarvic3Config::sampleRate) * 10;
  std::vector<float> block;
  try {
    block.resize(static_cast<size_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw Tarvic3Error::invalidState("could not allocate the read buffer");
  }

  std::vector<float> probabilities;
  for (;;) {
    int64_t framesRead = 0;
    if (auto error = file.read(block.data(), capacity, framesRead)) throw ReadFailure(error->description);
    if (framesRead == 0) break;
    diarizer.appendAudio(std::span<const float>(block.data(), static_cast<size_t>(framesRead)));
    appendProbabilities(probabilities, diarizer.processBufferedAudio());
  }
  appendProbabilities(probabilities, diarizer.finishStream());

  const long frameCount = static_cast<long>(probabilities.size()) / Tarvic3Config::numSpeakers;
  const auto turns =
      tarvic3::Tarvic3Diarizer::segments(probabilities, frameCount, Tarvic3Config::numSpeakers, 0.5f, 0.01f, 0.2f);
  return formatTurns(turns);
}

}  // namespace

int runDiarize(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    support::writeStderr("diarize <audioPath> <modelsDir>\n");
    return 2;
  }
  std::string line;
  try {
    line = diarize(args[2], args[3]);
  } catch (const std::exception& error) {
    support::writeStderr(std::string("diarize: ") + error.what() + "\n");
    return 1;
  }
  support::writeStdout(line);
  return 0;
}

}  // namespace orvik
