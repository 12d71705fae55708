// A recorder killed outright on the desktop's sound server: the file it
// leaves holds what was recorded, as far as its last written fragment.
#include <gtest/gtest.h>

#include "linux/SoundTools.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

class KilledRecording : public TonesPlaying {};

TEST_F(KilledRecording, ARecorderKilledOutrightLeavesItsFirstTenSecondsDecodable) {
  HelperProcess recorder(linuxHelper({"record", path("killed.m4a")}));
  ASSERT_EQ(recorder.readLine(20s), "ready") << recorder.stderrText();
  std::this_thread::sleep_for(12s);
  ::kill(recorder.pid(), SIGKILL);
  EXPECT_EQ(recorder.wait(5s), 128 + SIGKILL);
  expectSpeakersAndMicrophone(path("killed.m4a"), 10.0);
}

}  // namespace
}  // namespace orvik::test
