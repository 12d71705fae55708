// Faults of the sound server as a take sees them: a microphone that goes
// away mid-take and a server that stops.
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
