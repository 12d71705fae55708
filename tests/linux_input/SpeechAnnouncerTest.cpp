#include <gtest/gtest.h>

#include "platform/linux/speech/SpeechAnnouncer.h"

namespace orvik::linux_speech {
namespace {

TEST(SpeechAnnouncerTest, WithoutSpeechDispatcherAnnouncementsAreDroppedAndNotedOnce) {
  // The test desktop runs no speech-dispatcher (and none may be started).
  ::setenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/orvik-speechd.sock", 1);
  SpeechAnnouncer announcer;
  ::testing::internal::CaptureStderr();
  announcer.postAnnouncement("Saved", 90);
  announcer.postAnnouncement("Saved again", 10);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "announce: speech-dispatcher is not running; announcements are not spoken\n");
}

}  // namespace
}  // namespace orvik::linux_speech
