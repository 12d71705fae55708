// The capture graph against the simulated audio hardware: build and
// teardown order, buffer roles, microphone candidates, rebuild requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "helper/meeting/CaptureGraph.h"
#include "platform/shared/AudioCodecs.h"
#include "platform/sim/audio/AudioWorld.h"

namespace orvik {
namespace {

using namespace platform;

// Fixed identity for the graph: pid 4000, parent 3000, no further ancestry, and the identifier
// that appears in the aggregate device uid.
class TestSystem final : public SystemInfo {
 public:
  OSVersion osVersion() const override { return {15, 0, 0}; }
  pid_t currentPid() const override { return 4000; }
  pid_t parentPid() const override { return 3000; }
  std::optional<pid_t> parentOf(pid_t) const override { return std::nullopt; }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return "/tmp"; }
  std::string temporaryDirectory() const override { return "/tmp"; }
  std::string applicationIdentifier() const override { return "com.orvik.test"; }
};

// Sets up an output device "out" and a one-stream microphone "mic" as the defaults. A non-empty
// outputInputs gives the output device input streams too, which adds buffers in front of the
// microphone's.
void addSpeakersAndMicrophone(sim::AudioWorld& world, std::vector<uint32_t> outputInputs = {}) {
  world.addDevice({"out", "Speakers", std::move(outputInputs), true, 48000});
  world.addDevice({"mic", "Built-in Microphone", {1}, false, 48000});
  world.setDefaultOutput("out");
  world.setDefaultInput("mic");
  world.setStalled("*", true);  // no audio callbacks: the graph is what is tested
}

// Lifecycle operation names in the order the simulated hardware recorded them.
std::vector<std::string> operations(const sim::AudioWorld& world) {
  std::vector<std::string> ops;
  for (const auto& event : world.lifecycleLog()) ops.push_back(event["op"]);
  return ops;
}

class CaptureGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { addSpeakersAndMicrophone(world); }

  // Connects a graph to the given world. The log and the delayed work are collected under the
  // fixture mutex, because the graph calls them from its queues. Delayed work is only recorded
  // here; it runs when runScheduled is called.
  std::shared_ptr<CaptureGraph> makeGraph(sim::AudioWorld& hardware, SampleRouter& into,
                                          MicrophonePreferences microphones = {std::nullopt}) {
    CaptureGraph::Services services;
    services.hardware = &hardware.hardware();
    services.captureDevices = &hardware.captureDevices();
    services.system = &system;
    services.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      log.push_back(line);
    };
    services.after = [this](support::Queue& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
      std::lock_guard lock(mutex);
      scheduled.push_back({&queue, delay, std::move(work)});
    };
    return CaptureGraph::create(std::move(microphones), services, graphQueue, sampleQueue, into);
  }
  // Number of log lines that contain the text anywhere.
  int count(const std::string& text) {
    std::lock_guard lock(mutex);
    return int(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Runs the delayed work that is pending (not what it schedules in turn);
  // returns the delays it was scheduled with.
  std::vector<std::chrono::nanoseconds> runScheduled() {
    // Lets queued graph work finish first, so anything it schedules is in the list before the
    // swap.
    graphQueue.sync([] {});
    std::vector<Scheduled> due;
    {
      std::lock_guard lock(mutex);
      due.swap(scheduled);
    }
    std::vector<std::chrono::nanoseconds> delays;
    for (auto& s : due) {
      EXPECT_EQ(s.queue, &graphQueue);
      delays.push_back(s.delay);
      // Runs each piece of work on its own queue at once, as if its delay had passed.
      s.queue->sync(s.work);
    }
    return delays;
  }

  struct Scheduled {
    support::Queue* queue;
    std::chrono::nanoseconds delay;
    std::function<void()> work;
  };
  sim::AudioWorld world;
  TestSystem system;
  std::shared_ptr<AudioConversion> conversion = makeAudioConversion();
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<Scheduled> scheduled;
  support::SerialQueue graphQueue{"test.graph"};
  support::SerialQueue sampleQueue{"test.sample"};
  // A router whose callbacks do nothing; only its buffer roles are inspected.
  SampleRouter router{*conversion, {[] {}, [](std::vector<float>, bool) {}}};
};

// Processes 3000 and 4000 are the parent and this process as TestSystem reports them. Process 5000
// is another process running input.
TEST_F(CaptureGraphTest, GraphIsBuiltAndTornDownInOrder) {
  world.addProcess(3000, false);  // the parent
  world.addProcess(4000, false);  // this process
  world.addProcess(5000, true);
  world.clearLifecycleLog();
  auto graph = makeGraph(world, router);
  std::optional<std::string> failure;
  graphQueue.sync([&] {
    failure = graph->build();
    graph->teardown();
  });
  ASSERT_EQ(failure, std::nullopt);
  // Teardown undoes build in reverse: listeners come off before the device stops, and the tap is
  // destroyed last, after the aggregate that uses it.
  EXPECT_EQ(operations(world), (std::vector<std::string>{"createProcessTap", "createAggregateDevice", "createIOProcID",
                                                         "setStreamUsage", "deviceStart", "addListener", "addListener",
                                                         "removeListener", "removeListener", "deviceStop",
                                                         "destroyIOProcID", "destroyAggregateDevice",
                                                         "destroyProcessTap"}));
  auto tap = world.tapDescriptions().at(0);
  EXPECT_EQ(tap.excludedProcesses.size(), 2u);
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::Unmuted);
  auto description = world.aggregateDescriptions().at(0);
  // The uid combines the application identifier, pid 4000 and a counter of 1. The output device is
  // the master and comes first among the subdevices, before the microphone.
  EXPECT_EQ(description, nlohmann::json::parse(R"({"name": "Orvik Meeting Capture",
      "uid": "com.orvik.test.capture.4000.1", "master": "out", "private": 1, "stacked": 0, "tapautostart": 1,
      "subdevices": [{"uid": "out", "drift": 1}, {"uid": "mic", "drift": 1}],
      "taps": [{"uid": ")" + tap.uuid + R"(", "drift": 1}]})"));
  EXPECT_EQ(tap.uuid.size(), 36u);
  // 36 characters is the hyphenated UUID form. No lower-case hex digit may appear.
  EXPECT_EQ(tap.uuid.find_first_of("abcdef"), std::string::npos) << "upper-case UUID text";
  // Aggregate streams [1, 2]: the microphone's one-channel buffer comes first, then the tap's.
  EXPECT_EQ(count("aggregate inputs [1, 2] at 48000.0 Hz — mic=buffer 0, system=buffer 1, by position"), 1);
  EXPECT_EQ(count("input streams in use [1,1] (set status 0)"), 1);
}

// In each case mic and tap are the buffer indices the router must end with, and line is the text
// expected in the roles log line.
TEST_F(CaptureGraphTest, BufferRolesByPositionOrByChannelCount) {
  struct Case {
    std::optional<std::vector<uint32_t>> streams;
    std::vector<uint32_t> outputInputs;
    int mic, tap;
    std::string line;  // empty: no roles line
  };
  // With an output that has an input stream, the layout is [1, 1, 2] and the microphone moves to
  // buffer 1. Where the positions do not add up, the roles come from channel counts. In the cases
  // shown, the two-channel buffer becomes system and buffer 0 or the single-channel one becomes
  // mic. A single buffer logs no roles line.
  const std::vector<Case> cases = {
      {std::nullopt, {1}, 1, 2, "[1, 1, 2] at 48000.0 Hz — mic=buffer 1, system=buffer 2, by position"},
      {std::vector<uint32_t>{2, 1}, {}, 0, 1, "[2, 1] at 48000.0 Hz — mic=buffer 0, system=buffer 1, by position"},
      {std::vector<uint32_t>{2, 1, 1}, {}, 1, 0, "[2, 1, 1] at 48000.0 Hz — mic=buffer 1, system=buffer 0, by channel count (positions did not add up)"},
      {std::vector<uint32_t>{1, 1, 1, 2}, {}, 0, 3, "— mic=buffer 0, system=buffer 3, by channel count (positions did not add up)"},
      {std::vector<uint32_t>{1, 1, 1}, {}, 0, 1, "— mic=buffer 0, system=buffer 1, by position"},
      {std::vector<uint32_t>{2}, {}, 0, 1, ""},
  };
  for (const auto& c : cases) {
    sim::AudioWorld local;
    addSpeakersAndMicrophone(local, c.outputInputs);
    // Replaces the stream list the aggregate reports; nullopt keeps the one built from the
    // devices.
    local.overrideAggregateStreams(c.streams);
    {
      std::lock_guard lock(mutex);
      log.clear();
    }
    // A new router per case, so roles from an earlier case cannot carry over.
    SampleRouter fresh{*conversion, {[] {}, [](std::vector<float>, bool) {}}};
    auto graph = makeGraph(local, fresh);
    graphQueue.sync([&] {
      ASSERT_EQ(graph->build(), std::nullopt);
      graph->teardown();
    });
    BufferRoles roles;
    // Roles are read on the sample queue, the queue that router was given.
    sampleQueue.sync([&] { roles = fresh.roles(); });
    EXPECT_EQ(roles.mic, c.mic);
    EXPECT_EQ(roles.tap, c.tap);
    EXPECT_EQ(count("aggregate inputs"), c.line.empty() ? 0 : 1);
    if (!c.line.empty()) {
      // The first log line is printed on failure, for diagnosis.
      EXPECT_EQ(count(c.line), 1) << log.front();
    }
  }
}

// The preferred USB microphone fails once at deviceStart, so the build falls back to the default
// mic. The first attempt's tap must be destroyed before the second tap is created.
TEST_F(CaptureGraphTest, AFailedCandidateIsTornDownBeforeTheNext) {
  world.addDevice({"usb", "USB Mic", {1}, false, 48000});
  world.failNext("deviceStart", kAudioHardwareIllegalOperationError, 1);
  auto graph = makeGraph(world, router, {"USB Mic", std::nullopt});
  world.clearLifecycleLog();
  graphQueue.sync([&] { EXPECT_EQ(graph->build(), std::nullopt); });
  EXPECT_EQ(graph->microphone(), "mic");
  auto ops = operations(world);
  auto firstDestroy = std::find(ops.begin(), ops.end(), "destroyProcessTap");
  // The search starts past the first operation, so it finds the second attempt's createProcessTap.
  auto secondTap = std::find(ops.begin() + 1, ops.end(), "createProcessTap");
  EXPECT_LT(firstDestroy - ops.begin(), secondTap - ops.begin());
  graphQueue.sync([&] { graph->teardown(); });
}

// Two requests made before either runs become one piece of work, delayed 500 ms and logged with
// the first reason. A request pending when stop runs leads to no rebuild, and stop leaves no
// listener registered.
TEST_F(CaptureGraphTest, RebuildRequestsMergeAndEndWithTheGraph) {
  auto graph = makeGraph(world, router);
  graphQueue.sync([&] { ASSERT_EQ(graph->start(), std::nullopt); });
  graph->scheduleRebuild("the capture stalled");
  graph->scheduleRebuild("the capture is still stalled");
  EXPECT_EQ(runScheduled(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(500)});
  EXPECT_EQ(count("rebuilt the capture graph (the capture stalled)"), 1);
  EXPECT_EQ(count("rebuilt the capture graph"), 1);

  graph->scheduleRebuild("the output device went away");
  graphQueue.sync([&] { graph->stop(); });
  runScheduled();
  EXPECT_EQ(count("rebuilt the capture graph"), 1) << "no rebuild after stop";
  EXPECT_EQ(world.liveListenerCount(), 0);
}

// With createProcessTap failing on every call, the first attempt runs after 500 ms. Fourteen
// retries follow at 2 s each, making 15 logged failures, after which nothing more is scheduled. A
// fresh request still schedules a rebuild.
TEST_F(CaptureGraphTest, AFailingRebuildIsRetriedEveryTwoSecondsFifteenTimes) {
  auto graph = makeGraph(world, router);
  graphQueue.sync([&] { ASSERT_EQ(graph->start(), std::nullopt); });
  world.failNext("createProcessTap", kAudioHardwareIllegalOperationError, -1);
  graph->scheduleRebuild("the microphone went away");
  EXPECT_EQ(runScheduled(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(500)});
  for (int retry = 0; retry < 14; ++retry) {
    EXPECT_EQ(runScheduled(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(2)});
  }
  EXPECT_TRUE(runScheduled().empty());
  EXPECT_EQ(count("could not rebuild the capture graph (the microphone went away): could not tap system audio"), 15);
  graph->scheduleRebuild("the capture stalled");
  EXPECT_EQ(runScheduled().size(), 1u) << "a later request is still honoured";
  graphQueue.sync([&] { graph->stop(); });
}

}  // namespace
}  // namespace orvik
