// The health rules of a take on a manual clock: stalls, their rebuild
// requests and stalled time, and the microphone warnings.
#include <gtest/gtest.h>

#include <algorithm>

#include "helper/meeting/RecorderHealth.h"

namespace orvik {
namespace {

// Clock units per millisecond, so 50 * kMs is one 50 ms tick on the manual clock.
constexpr uint64_t kMs = 1'000'000;

class RecorderHealthTest : public ::testing::Test {
 protected:
  // One 50 ms tick: audio from the inputs that are live, the stall check,
  // then the tick's window, audible on the live sides.
  void step(bool system, bool mic) {
    if (system) health.arrived(false);
    if (mic) health.arrived(true);
    clock.advance(50 * kMs);
    health.checkStall();
    // The three levels follow the order the later tests use: system level, microphone RMS, then
    // microphone peak; 0.1 is well above the 0.005 audible floor that the tally test pins down.
    health.window({system ? 0.1f : 0.0f, mic ? 0.1f : 0.0f, mic ? 0.1f : 0.0f});
  }
  void steps(int n, bool system, bool mic) {
    for (int i = 0; i < n; ++i) step(system, mic);
  }
  // Matches by substring, not equality, so a prefix such as "capture stalled (" counts every stall
  // line whatever its details.
  static int count(const std::vector<std::string>& lines, const std::string& text) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  support::ManualClock clock{1000 * kMs};
  std::vector<std::string> log, warnings, rebuilds;
  // Members are built in declaration order, so the clock and the three vectors exist before this
  // subject captures them; its sinks collect log lines, warning tokens and rebuild reasons in that
  // order.
  RecorderHealth health{clock,
                        {[this](const std::string& line) { log.push_back(line); },
                         [this](const std::string& token) { warnings.push_back(token); },
                         [this](std::string reason) { rebuilds.push_back(std::move(reason)); }}};
};

TEST_F(RecorderHealthTest, OneInputStoppingIsAStallWithoutStalledTime) {
  // 20 ticks of both inputs give a 1 s healthy start before the system side goes quiet.
  steps(20, true, true);
  steps(120, false, true);  // system silent for 6 s
  EXPECT_EQ(log, std::vector<std::string>{"capture stalled (system quiet: true, mic quiet: false); rebuilding"});
  EXPECT_EQ(rebuilds, std::vector<std::string>{"the capture stalled"});
  steps(5, true, true);
  EXPECT_EQ(count(log, "capture resumed"), 1);
  // Stalled time only accrues when both sides are quiet, so one quiet input leaves it at zero.
  EXPECT_EQ(health.tally().stalled, 0);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(RecorderHealthTest, BothInputsStoppingCountsStalledTimeAndWarnsOnce) {
  steps(20, true, true);
  // 600 ticks of 50 ms each make 30 s.
  steps(600, false, false);  // 30 s with nothing at all
  EXPECT_EQ(count(log, "capture stalled (system quiet: true, mic quiet: true); rebuilding"), 1);
  EXPECT_EQ(warnings, std::vector<std::string>{"warning capture_stalled"});
  // The stall's first request, then one every 10 s: about 15 s and 25 s in.
  EXPECT_EQ(rebuilds, (std::vector<std::string>{"the capture stalled", "the capture is still stalled",
                                                "the capture is still stalled"}));
  steps(5, true, true);
  EXPECT_EQ(count(log, "capture resumed"), 1);
  // stalled counts 50 ms windows; 30000 ms plus or minus 300 allows about six windows of slack
  // around detection and resumption.
  EXPECT_NEAR(double(health.tally().stalled * 50), 30000, 300);

  // 200 ticks are 10 s of silence.
  steps(200, false, false);  // a second stall: lines again, no second warning
  steps(5, true, true);
  EXPECT_EQ(count(log, "capture stalled ("), 2);
  EXPECT_EQ(count(log, "capture resumed"), 2);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(RecorderHealthTest, AMicrophoneThatNeverDeliversIsNotAStallButIsWarnedAbout) {
  steps(200, true, false);
  EXPECT_EQ(count(log, "capture stalled"), 0);
  // The start check runs once here by hand; with no microphone arrival recorded it warns and logs
  // the far-end-only line.
  health.checkMicStarted();
  EXPECT_EQ(warnings, std::vector<std::string>{"warning mic_silent"});
  EXPECT_EQ(log, std::vector<std::string>{"warning: no microphone audio after 5s — mic permission may be denied; "
                                          "recording far-end (system) audio only"});
}

TEST_F(RecorderHealthTest, AMicrophoneBufferEvenWithoutSamplesPassesTheStartCheck) {
  // Only the arrival of a buffer counts for the start check, not its sample content.
  health.micFrameArrived();
  health.checkMicStarted();
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(RecorderHealthTest, ADeadMicrophoneIsReportedAfterAMinuteOnce) {
  // Audible system audio beside a microphone that delivers near-silence.
  auto window = [this] {
    health.arrived(false);
    health.arrived(true);
    health.window({0.1f, 0.0001f, 0.0001f});
  };
  for (int i = 0; i < 1199; ++i) window();
  EXPECT_TRUE(warnings.empty()) << "59.95 s is not yet a minute";
  window();
  EXPECT_EQ(warnings, std::vector<std::string>{"warning mic_silent"});
  // 100 more dead windows add no second warning.
  for (int i = 0; i < 100; ++i) window();
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(RecorderHealthTest, ADeadMicrophoneNeedsAudibleSystemAudioAndNoLoudSample) {
  struct Case {
    const char* name;
    float systemLevel;
    float firstMicPeak;
    bool warned;
  };
  // The system side must reach the 0.005 floor for the rule to apply; a microphone peak of 0.0005
  // counts as loud, and 0.00049 does not.
  const std::vector<Case> cases = {
      {"quiet system audio", 0.004f, 0.0f, false},
      {"one microphone sample at the floor", 0.1f, 0.0005f, false},
      {"just below the floor", 0.1f, 0.00049f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    // A fresh subject per case, so one case's peak or warning cannot carry into the next.
    RecorderHealth subject{clock, {[](const std::string&) {}, [this](const std::string& token) {
                                     warnings.push_back(token);
                                   }, [](std::string) {}}};
    subject.window({c.systemLevel, 0.0f, c.firstMicPeak});
    // 1300 windows are 65 s, past the one-minute mark.
    for (int i = 0; i < 1300; ++i) subject.window({c.systemLevel, 0.0f, 0.0f});
    EXPECT_EQ(count(warnings, "warning mic_silent"), c.warned ? 1 : 0);
  }
}

TEST_F(RecorderHealthTest, TheTallyCountsEachSideAudibleFromTheFloor) {
  struct Case {
    float systemRms, micRms;
    RecorderHealth::Tally after;  // total, audible, systemAudible, micAudible, stalled
  };
  // The cases share one subject, so each expected tally is cumulative: a window is audible when
  // either side is at or above 0.005, and the last case raises only total.
  const std::vector<Case> cases = {
      {0.005f, 0.005f, {1, 1, 1, 1, 0}},
      {0.005f, 0.0049f, {2, 2, 2, 1, 0}},
      {0.0049f, 0.005f, {3, 3, 2, 2, 0}},
      {0.0049f, 0.0049f, {4, 3, 2, 2, 0}},
  };
  for (const auto& c : cases) {
    health.window({c.systemRms, c.micRms, c.micRms});
    const auto& tally = health.tally();
    EXPECT_EQ(tally.total, c.after.total);
    EXPECT_EQ(tally.audible, c.after.audible);
    EXPECT_EQ(tally.systemAudible, c.after.systemAudible);
    EXPECT_EQ(tally.micAudible, c.after.micAudible);
  }
}

}  // namespace
}  // namespace orvik
