// A recorder killed outright on the desktop's sound server: the file it
// leaves holds what was recorded, as far as its last written fragment.
#include <gtest/gtest.h>

#include "linux/SoundTools.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

class KilledRecording : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("orvik-killed-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    env_ = desktopEnvironment();
    speakers_ = std::make_unique<Player>(toneFile(*dir_, 440), "speakers", env_);
    microphone_ = std::make_unique<Player>(toneFile(*dir_, 1000), "micsrc", env_);
    // A take that began before the tones reach the sinks would rightly miss them.
    ASSERT_TRUE(speakers_->playing() && microphone_->playing());
  }
  void TearDown() override {
    speakers_.reset();
    microphone_.reset();
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  static std::string* dir_;
  Environment env_;
  std::unique_ptr<Player> speakers_, microphone_;
};

std::string* KilledRecording::dir_ = nullptr;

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
