// The microphones and the microphone holder as the binary sees them on the
// desktop's sound server.
#include <gtest/gtest.h>

#include "linux/SoundTools.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using orvik::testing::decode;
using orvik::testing::probe;

class SoundServer : public SoundTest {};

TEST_F(SoundServer, TheMicrophonesAreTheSourcesThatAreNotMonitors) {
  HelperProcess helper(linuxHelper());
  EXPECT_EQ(helper.request({{"cmd", "audio-inputs"}}),
            Json({{"ok", true}, {"devices", {{{"id", "vmic"}, {"name", "VirtualMic"}, {"isDefault", true}}}}}));
}

TEST_F(SoundServer, WithoutAServerThePermissionIsUnknownAndThereIsNothingToRecord) {
  struct Case {
    const char* name;
    bool server;
    const char* permission;
    size_t microphones;
  };
  for (const Case& c : {Case{"the desktop's server", true, "granted", 1}, Case{"no server", false, "unknown", 0}}) {
    SCOPED_TRACE(c.name);
    auto options = linuxHelper();
    if (!c.server) withoutServer(options);
    HelperProcess helper(options);
    EXPECT_EQ(helper.request({{"cmd", "permissions"}})["meeting_audio"], c.permission);
    EXPECT_EQ(helper.request({{"cmd", "audio-inputs"}})["devices"].size(), c.microphones);
  }
  auto options = linuxHelper({"record", path("nothing.m4a")});
  withoutServer(options);
  HelperProcess take(options);
  EXPECT_EQ(take.wait(20s), 2);
  EXPECT_NE(take.stderrText().find("record: no audio devices available for capture\n"), std::string::npos);
}

TEST_F(SoundServer, TheMicrophoneHolderIsTheApplicationWhoseChildRecordsTheMicrophone) {
  EXPECT_EQ(micHolder(), "\n");
  // parec, started by what becomes the editor, records the microphone.
  Environment env = desktopEnvironment();
  env.emplace_back("HOME", dir_);
  pid_t editor = spawnProcess({"/bin/sh", "-c", "parec -d vmic >/dev/null & echo $! >\"$0\"; exec mousepad --disable-server",
                               path("parec.pid")},
                              env);
  ASSERT_GT(editor, 0);
  ASSERT_TRUE(eventually([&] { return !readText(path("parec.pid")).empty(); }, 10s));
  pid_t parec = std::stoi(readText(path("parec.pid")));
  std::string holders;
  eventually([&] { return (holders = micHolder()) == "org.xfce.mousepad\n"; }, 30s);
  EXPECT_EQ(holders, "org.xfce.mousepad\n");
  stopProcess(parec);
  EXPECT_EQ(micHolder(), "\n");
  stopProcess(editor);
}

}  // namespace
}  // namespace orvik::test
