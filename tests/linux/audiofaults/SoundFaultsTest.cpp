// Faults of the sound server as a take sees them: a microphone that goes
// away mid-take, a speaker whose rate changes mid-take and a server that stops.
#include <gtest/gtest.h>

#include "linux/SoundTools.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using orvik::testing::decode;
using orvik::testing::probe;

class SoundServer : public SoundTest {};

TEST_F(SoundServer, AMicrophoneUnpluggedMidTakeGivesWayToTheNewDefaultWithoutALongGap) {
  PrivateSoundServer server(path("server"));
  ASSERT_TRUE(server.ready());
  Player speakers(toneFile(dir_, 440), "speakers", server.env());
  Player feed(toneFile(dir_, 1000), "micsrc", server.env());
  ASSERT_TRUE(speakers.playing() && feed.playing());
  HelperProcess take(recorder(path("unplugged.m4a"), server.env()));
  ASSERT_EQ(take.readLine(20s), "ready") << take.stderrText();
  std::this_thread::sleep_for(2s);
  auto module = server.pactl("list short modules");
  auto line = module.find("source_name=vmic ");
  ASSERT_NE(line, std::string::npos) << module;
  size_t start = module.rfind('\n', line);
  start = start == std::string::npos ? 0 : start + 1;
  auto index = module.substr(start, module.find('\t', start) - start);
  server.pactl("unload-module " + index);
  std::string log;
  ASSERT_TRUE(eventually([&] { return (log += take.stderrText()).find("rebuilt the capture graph (the microphone went away)") != std::string::npos; }, 15s))
      << log;
  std::this_thread::sleep_for(2s);
  take.send("stop");
  EXPECT_EQ(take.wait(15s), 0) << take.stderrText();
  auto planes = decode(path("unplugged.m4a"), 2);
  ASSERT_EQ(planes.size(), 2u);
  // The rebuild waits 500 ms after the notification for more changes; then
  // both streams start again on the spare microphone and the same sink.
  EXPECT_LE(longestGap(planes[1]), 1.5);
  EXPECT_LE(longestGap(planes[0]), 1.5);
  double seconds = double(planes[1].size()) / 16000;
  EXPECT_GT(toneIn(planes[1], seconds - 1.5, seconds - 0.5, 1000), 0.0005) << "the spare microphone is recorded";
}

// The server changes a sink's rate only while nothing plays into it or
// records its monitor: suspended, then resumed with a player at the other
// rate. Record streams that were running go on converting from the old rate
// (none from 48 kHz to 48 kHz), so the take must be taken by new streams at
// the new rate. (A null sink keeps its old clock after the change, so the
// tone itself comes out high either way: the streams' rates are what shows.)
TEST_F(SoundServer, ASpeakerRateChangeMidTakeIsTakenUpByStreamsAtTheNewRate) {
  PrivateSoundServer server(path("server"));
  ASSERT_TRUE(server.ready());
  auto speakersRate = [&] {
    auto sinks = server.pactl("list short sinks");
    auto line = sinks.substr(sinks.find("speakers\t"));
    return line.substr(0, line.find('\n'));
  };
  auto speakers = std::make_unique<Player>(toneFile(dir_, 440), "speakers", server.env());
  Player feed(toneFile(dir_, 1000), "micsrc", server.env());
  ASSERT_TRUE(speakers->playing() && feed.playing());
  ASSERT_NE(speakersRate().find("48000Hz"), std::string::npos) << speakersRate();
  HelperProcess take(recorder(path("rate.m4a"), server.env()));
  ASSERT_EQ(take.readLine(20s), "ready") << take.stderrText();
  // The rates of the take's streams, one line each.
  auto streamRates = [&] {
    auto outputs = server.pactl("list source-outputs");
    std::string rates;
    for (size_t at = outputs.find("Source Output #"); at != std::string::npos;) {
      size_t next = outputs.find("Source Output #", at + 1);
      auto block = outputs.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (block.find("application.process.id = \"" + std::to_string(take.pid()) + "\"") != std::string::npos) {
        // The listing's sample format line: "\tSample ...: s16le 2ch 44100Hz".
        auto line = block.find("\tSample ");
        auto value = block.find(": ", line) + 2;
        rates += block.substr(value, block.find('\n', value) - value) + "\n";
      }
      at = next;
    }
    return rates;
  };
  ASSERT_EQ(streamRates(), "float32le 2ch 48000Hz\nfloat32le 2ch 48000Hz\n");
  std::this_thread::sleep_for(1s);
  server.pactl("suspend-sink speakers 1");
  speakers.reset();
  speakers = std::make_unique<Player>(toneFile(dir_, 440, 44100), "speakers", server.env());
  ASSERT_TRUE(speakers->playing());
  server.pactl("suspend-sink speakers 0");
  ASSERT_NE(speakersRate().find("44100Hz"), std::string::npos) << speakersRate();
  std::string log;
  ASSERT_TRUE(eventually([&] { return (log = take.stderrText()).find("rebuilt the capture graph (the capture rate changed)") != std::string::npos; }, 15s))
      << log;
  EXPECT_TRUE(eventually([&] { return streamRates() == "float32le 2ch 44100Hz\nfloat32le 2ch 44100Hz\n"; }, 5s))
      << streamRates();
  std::this_thread::sleep_for(1s);
  take.send("stop");
  EXPECT_EQ(take.wait(15s), 0) << take.stderrText();
  auto planes = decode(path("rate.m4a"), 2);
  ASSERT_EQ(planes.size(), 2u);
  double seconds = double(planes[1].size()) / 16000;
  EXPECT_GT(toneIn(planes[1], seconds - 1.0, seconds - 0.2, 1000), 0.0005) << "the microphone goes on";
  EXPECT_LE(longestGap(planes[1]), 1.5);
}

TEST_F(SoundServer, ASoundServerThatStopsMidTakeEndsTheTakeWithItsOwnStatus) {
  PrivateSoundServer server(path("server"));
  ASSERT_TRUE(server.ready());
  Player speakers(toneFile(dir_, 440), "speakers", server.env());
  ASSERT_TRUE(speakers.playing());
  HelperProcess take(recorder(path("lost.m4a"), server.env()));
  ASSERT_EQ(take.readLine(20s), "ready") << take.stderrText();
  std::this_thread::sleep_for(2s);
  server.stop();
  EXPECT_EQ(take.wait(15s), 3);
  auto summary = take.readLine(5s);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->rfind("audible audible_ms=", 0), 0u) << *summary;
  EXPECT_NE(take.stderrText().find("record: the sound server went away; finalizing the take"), std::string::npos);
  auto probed = probe(path("lost.m4a"));
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_GE(probed.durationSeconds, 1.8);
  auto planes = decode(path("lost.m4a"), 2);
  EXPECT_GT(toneIn(planes[0], 0.2, 1.8, 440), 0.0005);
}

}  // namespace
}  // namespace orvik::test
