#include "helper/meeting/RecorderWriter.h"

#include <algorithm>
#include <cstdio>

#include "helper/meeting/RecorderFormat.h"

namespace orvik {

using namespace platform;

namespace {
std::string describe(const std::optional<AssetWriterError>& error) { return error ? error->description : "nil"; }
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += "; ";
    text += parts[i];
  }
  return text;
}
}  // namespace

RecorderWriter::RecorderWriter(std::string outputPath, AssetWriters& writers, AudioConversion& conversion)
    : outputPath_(std::move(outputPath)),
      writers_(writers),
      conversion_(conversion),
      stereoFormat_{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 2, true} {}

std::vector<int> RecorderWriter::candidates(const std::vector<int>& offered) {
  int best = 0;
  for (int rate : offered) {
    if (rate <= preferredBitRate) best = std::max(best, rate);
  }
  if (best == 0 && !offered.empty()) best = *std::max_element(offered.begin(), offered.end());
  if (best == 0) best = 48000;
  if (best > 64000) return {best, 64000, 48000};
  if (best > 48000) return {best, 48000};
  return {best};
}

std::optional<std::string> RecorderWriter::open() {
  std::lock_guard hold(opening_);
  if (auto aacFormat = conversion_.makeFormat(AudioSettings{kAudioFormatMPEG4AAC, 16000, 2, std::nullopt})) {
    if (auto query = conversion_.makeConverter(stereoFormat_, *aacFormat)) {
      if (auto rates = query->applicableEncodeBitRates()) offered_ = *rates;
    }
  }
  untried_ = candidates(offered_);
  return createWriter();
}

std::optional<std::string> RecorderWriter::createWriter() {
  std::remove(outputPath_.c_str());
  while (!untried_.empty()) {
    int rate = untried_.front();
    untried_.erase(untried_.begin());
    auto created = writers_.createWriter(outputPath_);
    if (!created.writer) return created.error.description;
    AudioSettings settings{kAudioFormatMPEG4AAC, 16000, 2, rate};
    if (!created.writer->canApplyOutputSettings(settings)) {
      refused_.push_back(std::to_string(rate) + " bps: the writer can't apply these AAC settings");
      continue;
    }
    created.writer->setMovieFragmentInterval(CMTime{6000, 600});
    auto input = created.writer->makeAudioInput(settings);
    input->setExpectsMediaDataInRealTime(true);
    if (!created.writer->canAddInput(input)) {
      refused_.push_back(std::to_string(rate) + " bps: the writer can't add the AAC input");
      continue;
    }
    created.writer->addInput(input);
    writer_ = created.writer;
    input_ = input;
    bitRate_ = rate;
    return std::nullopt;
  }
  return "cannot add AAC audio input (" + joined(refused_) + ")";
}

std::optional<std::string> RecorderWriter::start() {
  for (;;) {
    if (!writer_) return std::string("writer missing");
    if (writer_->startWriting()) break;
    refused_.push_back(std::to_string(bitRate_) + " bps: startWriting failed: " + describe(writer_->error()));
    writer_.reset();
    input_.reset();
    if (auto failure = createWriter()) return "writer.startWriting failed: " + *failure;
  }
  writer_->startSession(CMTime{0, 16000});
  return std::nullopt;
}

std::string RecorderWriter::negotiated() const {
  std::string line = "encoding AAC at " + std::to_string(bitRate_) + " bps; the encoder offers " + formatList(offered_);
  if (!refused_.empty()) line += "; refused " + joined(refused_);
  return line;
}

void RecorderWriter::discard() {
  std::lock_guard hold(opening_);
  input_.reset();
  writer_.reset();
}

bool RecorderWriter::append(const float* stereo, uint32_t frames, int64_t atFrame) {
  auto buffer = writers_.makeSampleBuffer(stereoFormat_, stereo, frames, CMTime{atFrame, 16000}, CMTime{1, 16000});
  if (!buffer) return false;
  input_->append(*buffer);
  return true;
}

void RecorderWriter::finishInput() {
  if (input_) input_->markAsFinished();
}

void RecorderWriter::finish(std::function<void(std::optional<std::string> failure)> done) {
  auto finishing = writer_;
  finishing->finishWriting([finishing, done = std::move(done)] {
    if (finishing->status() == AssetWriterStatus::Completed) {
      done(std::nullopt);
      return;
    }
    done("writer finished with status " + std::to_string(int(finishing->status())) + ": " +
         describe(finishing->error()));
  });
}

}  // namespace orvik
