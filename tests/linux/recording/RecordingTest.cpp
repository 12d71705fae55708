// The "record" command on the desktop's sound server: system audio from the
// default sink's monitor on the first channel, the default microphone on the
// second, whichever way the take is stopped.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "linux/SoundTools.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

class Recording : public TonesPlaying {};

TEST_F(Recording, EveryStopTriggerFinishesAFileWithTheSpeakersAndTheMicrophoneSideBySide) {
  // An orphaned recorder becomes this process's child, so its status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // One after the other, as takes are started: each connects to the server
  // and hears its sources before the next one comes.
  HelperProcess byLine(linuxHelper({"record", path("line.m4a")}));
  ASSERT_EQ(byLine.readLine(20s), "ready") << byLine.stderrText();
  HelperProcess bySignal(linuxHelper({"record", path("signal.m4a")}));
  ASSERT_EQ(bySignal.readLine(20s), "ready") << bySignal.stderrText();
  // A parent that goes away: a shell that starts the recorder and is killed.
  auto orphanEnv = linuxHelper().env;
  pid_t shell = spawnProcess({"/bin/sh", "-c", "\"$0\" record \"$1\" >\"$2\" 2>\"$3\" & echo $! >\"$4\"; exec sleep 60",
                              ORVIK_HELPER_BINARY, path("parent.m4a"), path("parent.out"), path("parent.err"),
                              path("parent.pid")},
                             orphanEnv);
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(eventually([&] { return readText(path("parent.out")).rfind("ready\n", 0) == 0; }, 20s))
      << readText(path("parent.err"));
  pid_t orphan = std::stoi(readText(path("parent.pid")));

  std::this_thread::sleep_for(5s);  // the take's length
  byLine.send("stop");
  ::kill(bySignal.pid(), SIGTERM);
  ::kill(shell, SIGKILL);
  EXPECT_EQ(waitFor(shell, 5s), 128 + SIGKILL);

  EXPECT_EQ(byLine.wait(15s), 0) << byLine.stderrText();
  EXPECT_EQ(bySignal.wait(15s), 0) << bySignal.stderrText();
  EXPECT_EQ(waitFor(orphan, 15s), 0) << readText(path("parent.err"));
  EXPECT_NE(readText(path("parent.err")).find("record: parent exited; finalizing the take"), std::string::npos);
  for (const char* take : {"line.m4a", "signal.m4a", "parent.m4a"}) {
    SCOPED_TRACE(take);
    expectSpeakersAndMicrophone(path(take), 4.8);
  }
}

}  // namespace
}  // namespace orvik::test
