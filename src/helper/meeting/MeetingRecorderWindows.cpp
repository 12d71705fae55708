// From input buffers to the AAC file: conversion to 16 kHz mono per role,
// the two FIFOs, 50 ms stereo windows paced by wall-clock time, the writer
// with its bit-rate negotiation, and the final drain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "helper/meeting/MeetingRecorder.h"

namespace orvik {

using namespace platform;

namespace {
// A driver fault can deliver NaN or infinity; one such sample would poison
// the resampler and the encoder and cost the whole take, so it is silence.
float finite(float sample) { return std::isfinite(sample) ? sample : 0.0f; }
}  // namespace

// ------------------------------------------------------------ sampleQueue

void MeetingRecorder::handleInput(const AudioBufferList& input) {
  // The blocks run later on stateQueue. A weak pointer lets them do nothing if the recorder is
  // gone by then, instead of keeping it alive.
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  for (size_t index = 0; index < input.buffers.size(); ++index) {
    // Only the buffers at micBufferIndex and tapBufferIndex are used. The mic flag is queued
    // before conversion, so a mic buffer that yields no samples still counts as arrived.
    bool isMic = int(index) == micBufferIndex;
    if (isMic) {
      stateQueue.async([weak] {
        if (auto self = weak.lock()) self->micFrameArrived = true;
      });
    } else if (int(index) != tapBufferIndex) {
      continue;
    }
    // Conversion runs on the calling thread. Only the converted samples are moved to stateQueue,
    // where enqueue touches the FIFOs.
    auto samples = convert(input.buffers[index], isMic);
    if (samples.empty()) continue;
    stateQueue.async([weak, samples = std::move(samples), isMic]() mutable {
      if (auto self = weak.lock()) self->enqueue(std::move(samples), isMic);
    });
  }
}

std::vector<float> MeetingRecorder::convert(const AudioBuffer& buffer, bool isMic) {
  // A buffer must hold at least one frame of 4-byte floats per channel; for example, 2 channels
  // need 8 bytes.
  if (!buffer.data || buffer.numberChannels == 0 || buffer.dataByteSize == 0 ||
      buffer.dataByteSize < buffer.numberChannels * 4) {
    return {};
  }
  // Frames are the byte size over channels × 4, and a trailing partial frame is dropped. For
  // example, 3840 bytes of stereo gives 480 frames.
  auto frames = uint32_t(buffer.dataByteSize / (buffer.numberChannels * 4));
  auto& conversion = *services_.conversion;
  auto inFormat =
      conversion.makePCMFormat(CommonFormat::Float32, inputSampleRate, buffer.numberChannels, buffer.numberChannels > 1);
  if (!inFormat) return {};
  auto& converter = isMic ? micConverter : systemConverter;
  auto& cachedFormat = isMic ? micInFormat : systemInFormat;
  // Each role keeps its own converter and builds a new one only when the incoming format differs
  // from the cached one. This way converter state carries across buffers of the same format.
  if (!cachedFormat || !(*cachedFormat == *inFormat)) {
    converter = conversion.makeConverter(*inFormat, canonicalFormat);
    cachedFormat = inFormat;
  }
  if (!converter) return {};
  // Capacity is the input frames scaled to 16 kHz plus 64 frames of slack. For example, 480 frames
  // at 48000 Hz gives 160 + 64 = 224.
  auto capacity = uint32_t(double(frames) * (16000.0 / inputSampleRate)) + 64;
  auto output = conversion.makePCMBuffer(canonicalFormat, capacity);
  if (!output) return {};
  const auto* samples = static_cast<const float*>(buffer.data);
  const size_t count = size_t(frames) * buffer.numberChannels;
  std::vector<float> cleaned;
  // The samples are copied only when some sample is not finite. Otherwise the converter reads the
  // driver's buffer directly.
  if (!std::all_of(samples, samples + count, [](float s) { return std::isfinite(s); })) {
    cleaned.resize(count);
    std::transform(samples, samples + count, cleaned.begin(), finite);
    samples = cleaned.data();
  }
  std::string error;
  auto status = converter->convert(samples, frames, *output, error);
  // A converter error or an empty result yields no samples, and the caller then queues nothing.
  if (status == ConverterOutputStatus::Error || output->frameLength == 0) return {};
  const auto& channel = output->channelData[0];
  return std::vector<float>(channel.begin(), channel.begin() + output->frameLength);
}

// ------------------------------------------------------------- stateQueue

void MeetingRecorder::enqueue(std::vector<float> samples, bool mic) {
  (mic ? lastMicInputNs : lastSysInputNs) = now();
  // Each call also stamps the side's last arrival, which the stall checks compare against the
  // clock.
  auto& fifo = mic ? micFIFO : systemFIFO;
  fifo.insert(fifo.end(), samples.begin(), samples.end());
  // Over fifoCap, the oldest samples are dropped and the newest kept. For example, a size of
  // fifoCap + 100 erases the first 100.
  if (fifo.size() > fifoCap) fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(fifo.size() - fifoCap));
}

// Always returns exactly count samples, zero-padded when the FIFO runs short, so a side that
// delivered nothing becomes silence in the window.
std::vector<float> MeetingRecorder::pull(std::vector<float>& fifo, size_t count) {
  size_t taken = std::min(count, fifo.size());
  std::vector<float> out(fifo.begin(), fifo.begin() + std::ptrdiff_t(taken));
  fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(taken));
  out.resize(count, 0.0f);
  return out;
}

bool MeetingRecorder::emitWindow() {
  // Returns false without pulling anything, so the samples wait in the FIFOs. tick stops its loop
  // on this result.
  if (!audioInput || !audioInput->isReadyForMoreMediaData()) return false;
  auto sys = pull(systemFIFO, windowSize);
  auto mic = pull(micFIFO, windowSize);
  // Samples are interleaved: even slots hold system audio (left) and odd slots hold mic audio
  // (right).
  std::vector<float> stereo(size_t(windowSize) * 2);
  double sysSquares = 0, micSquares = 0;
  for (size_t i = 0; i < size_t(windowSize); ++i) {
    sys[i] = finite(sys[i]);
    mic[i] = finite(mic[i]);
    stereo[2 * i] = std::clamp(sys[i], -1.0f, 1.0f);
    stereo[2 * i + 1] = std::clamp(mic[i], -1.0f, 1.0f);
    // micPeak is a running maximum over the whole take, taken before clamping; maybeWarnMicSilent
    // reads it.
    micPeak = std::max(micPeak, std::fabs(mic[i]));
    sysSquares += double(sys[i]) * sys[i];
    micSquares += double(mic[i]) * mic[i];
  }
  totalWindows += 1;
  // Stalled time counts only while both sides are silent, not while just one side is quiet.
  if (stalled && nothingArriving()) stalledWindows += 1;
  // RMS uses the unclamped samples. For example, a window whose samples are all 0.01 gives an RMS
  // of 0.01.
  double sysRms = std::sqrt(sysSquares / windowSize);
  double micRms = std::sqrt(micSquares / windowSize);
  // A window audible on both sides counts once in audibleWindows but once in each side's count.
  if (sysRms >= audibleRmsFloor) {
    sysAudibleWindows += 1;
    if (micRms >= audibleRmsFloor) micAudibleWindows += 1;
    audibleWindows += 1;
  } else if (micRms >= audibleRmsFloor) {
    micAudibleWindows += 1;
    audibleWindows += 1;
  }
  maybeWarnMicSilent();
  // Presentation times are in 16 kHz frames counted from emittedFrames. A buffer that could not be
  // made leaves emittedFrames unchanged, so the next window takes that time.
  auto buffer = services_.writers->makeSampleBuffer(outputFormat, stereo.data(), windowSize,
                                                    CMTime{emittedFrames, 16000}, CMTime{1, 16000});
  if (buffer) {
    audioInput->append(*buffer);
    emittedFrames += windowSize;
  }
  // True even when no buffer was appended, because the FIFO samples were consumed.
  return true;
}

void MeetingRecorder::tick() {
  if (!sessionStarted || finishing) return;
  checkStall();
  // Due once per tick: windows emitted in this loop must not shrink it, or a
  // late tick would catch up only half of what it owes.
  const auto due = int64_t((now() - timelineStartNs) / 1000000 / uint64_t(windowMs)) - totalWindows;
  // The loop ends once due windows are emitted, at maxWindowsPerTick, or after a window that could
  // not be written. A due of zero or less emits nothing. For example, 1030 ms in with windowMs 50
  // gives 20, and with 18 already emitted, 2 windows are due.
  for (int64_t i = 0;;) {
    if (i >= due || i == maxWindowsPerTick) break;
    bool consumed = emitWindow();
    ++i;
    if (!consumed) break;
  }
}

namespace {
// Gives "nil" when there is no error.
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

// Picks the highest offered rate not above preferredBitRate, else the highest offered, else 48000.
// It returns that rate followed by the fallbacks 64000 and 48000 that lie below it. For example,
// offered [32000, 64000, 96000] with a preference of 80000 gives {64000, 48000}.
std::vector<int> MeetingRecorder::encoderBitRates() {
  auto& conversion = *services_.conversion;
  if (auto aacFormat = conversion.makeFormat(AudioSettings{kAudioFormatMPEG4AAC, 16000, 2, std::nullopt})) {
    if (auto query = conversion.makeConverter(outputFormat, *aacFormat)) {
      // If the query fails, offeredBitRates keeps whatever it held before.
      if (auto rates = query->applicableEncodeBitRates()) offeredBitRates = *rates;
    }
  }
  int best = 0;
  for (int rate : offeredBitRates) {
    if (rate <= preferredBitRate) best = std::max(best, rate);
  }
  if (best == 0 && !offeredBitRates.empty()) best = *std::max_element(offeredBitRates.begin(), offeredBitRates.end());
  if (best == 0) best = 48000;
  if (best > 64000) return {best, 64000, 48000};
  if (best > 48000) return {best, 48000};
  return {best};
}

std::optional<std::string> MeetingRecorder::setupWriter() {
  std::remove(outputPath.c_str());
  // Rates are consumed front first, so a later call goes on from the next untried rate. Each
  // refusal is added to refusedBitRates for the final message.
  while (!untriedBitRates.empty()) {
    int rate = untriedBitRates.front();
    untriedBitRates.erase(untriedBitRates.begin());
    // Each attempt creates a fresh writer at outputPath. A failure to create one ends setupWriter
    // at once, without trying the remaining rates.
    auto created = services_.writers->createWriter(outputPath);
    if (!created.writer) return created.error.description;
    AudioSettings settings{kAudioFormatMPEG4AAC, 16000, 2, rate};
    if (!created.writer->canApplyOutputSettings(settings)) {
      refusedBitRates.push_back(std::to_string(rate) + " bps: the writer can't apply these AAC settings");
      continue;
    }
    // 6000/600 is a movie fragment interval of 10 s.
    created.writer->setMovieFragmentInterval(CMTime{6000, 600});
    auto input = created.writer->makeAudioInput(settings);
    input->setExpectsMediaDataInRealTime(true);
    if (!created.writer->canAddInput(input)) {
      refusedBitRates.push_back(std::to_string(rate) + " bps: the writer can't add the AAC input");
      continue;
    }
    created.writer->addInput(input);
    // Only on success are writer, audioInput and bitRate set together.
    writer = created.writer;
    audioInput = input;
    bitRate = rate;
    return std::nullopt;
  }
  return "cannot add AAC audio input (" + joined(refusedBitRates) + ")";
}

void MeetingRecorder::beginTimeline() {
  for (;;) {
    if (!writer) {
      err("writer missing");
      services_.exit(2);
      return;
    }
    // When startWriting fails, the rate is recorded, the writer and input are dropped, and
    // setupWriter tries the next untried rate. Exit status 2 follows once none is left.
    if (writer->startWriting()) break;
    refusedBitRates.push_back(std::to_string(bitRate) + " bps: startWriting failed: " + describe(writer->error()));
    writer.reset();
    audioInput.reset();
    if (auto failure = setupWriter()) {
      err("writer.startWriting failed: " + *failure);
      services_.exit(2);
      return;
    }
  }
  std::string line = "encoding AAC at " + std::to_string(bitRate) + " bps; the encoder offers " +
                     formatList(offeredBitRates);
  if (!refusedBitRates.empty()) line += "; refused " + joined(refusedBitRates);
  err(line);
  // The session starts at time 0 to match the emittedFrames-based presentation times.
  // timelineStartNs is taken afterwards, so tick owes windows from this moment.
  writer->startSession(CMTime{0, 16000});
  timelineStartNs = now();
  sessionStarted = true;
  out("ready");
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  timer = services_.repeating(stateQueue, std::chrono::milliseconds(windowMs), std::chrono::milliseconds(windowMs),
                              [weak] {
                                if (auto self = weak.lock()) self->tick();
                              });
  services_.after(stateQueue, std::chrono::seconds(5), [weak] {
    if (auto self = weak.lock()) self->micCheckAfterStart();
  });
}

void MeetingRecorder::flushAndFinish() {
  if (finishing) return;
  finishing = true;
  if (timer) (*timer)();
  if (!sessionStarted) {
    err("stopped before capture began; no file finalized");
    {
      // setup() may be creating the writer this moment; one never started
      // takes its empty file with it.
      std::lock_guard hold(writerSetup);
      audioInput.reset();
      writer.reset();
    }
    services_.exit(2);
    return;
  }
  // Elapsed time is measured before the drain, so time spent draining does not enlarge it.
  auto elapsed = int64_t((now() - timelineStartNs) / 1000000);
  for (int64_t iteration = 0;; ++iteration) {
    auto due = int64_t((now() - timelineStartNs) / 1000000 / uint64_t(windowMs)) - totalWindows;
    // Draining stops when nothing is owed and both FIFOs are empty, or after drainIterationLimit
    // iterations. Each iteration either writes a window or sleeps 1 ms while the writer is not
    // ready.
    if ((due < 1 && systemFIFO.empty() && micFIFO.empty()) || iteration >= drainIterationLimit) break;
    if (audioInput && audioInput->isReadyForMoreMediaData()) {
      emitWindow();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (audioInput) audioInput->markAsFinished();
  if (!writer) {
    services_.exit(1);
    return;
  }
  int64_t total = totalWindows * windowMs;
  // Warns when the windows written fall more than 2000 ms short of the elapsed time.
  if (total + 2000 < elapsed) {
    err("warning: emitted " + std::to_string(total) + " ms of a " + std::to_string(elapsed) +
        " ms take — the drain lost time");
  }
  out("audible audible_ms=" + std::to_string(audibleWindows * windowMs) + " total_ms=" + std::to_string(total) +
      " sys_ms=" + std::to_string(sysAudibleWindows * windowMs) + " mic_ms=" +
      std::to_string(micAudibleWindows * windowMs) + " elapsed_ms=" + std::to_string(elapsed) +
      " stalled_ms=" + std::to_string(stalledWindows * windowMs));
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  // The local copy keeps the writer alive in the completion handler. services_ is copied so the
  // handler can still exit after the recorder is gone.
  auto finishing = writer;
  auto services = services_;
  writer->finishWriting([weak, finishing, services] {
    auto self = weak.lock();
    if (self && finishing->status() == AssetWriterStatus::Completed) {
      services.exit(0);
      return;
    }
    // Status 3 is reported when the recorder no longer exists at completion. Exit 1 follows even
    // if the writer completed.
    int status = self ? int(finishing->status()) : 3;
    services.writeErr("record: writer finished with status " + std::to_string(status) + ": " +
                      describe(finishing->error()) + "\n");
    services.exit(1);
  });
}

}  // namespace orvik
