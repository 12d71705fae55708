// The microphone preference list, its resolution to device UIDs, the
// "audio-inputs" reply, the permission states and the microphone holders.
#include <gtest/gtest.h>

#include <map>

#include "helper/meeting/AudioInputs.h"
#include "helper/meeting/MeetingAudioAccess.h"
#include "helper/meeting/MicHolder.h"
#include "platform/sim/audio/AudioWorld.h"

namespace orvik {
namespace {

// Cases for AudioInputs::parse. An empty array and [null] both parse to a single null entry. A
// name of 500 characters passes and one of 501 fails. The accented name passes at 502 bytes, so
// the limit is not counted in bytes. An empty name is rejected, as is any entry that is neither a
// string nor null, any top level that is not an array, empty or truncated text, and 17 entries.
TEST(AudioInputsParse, AcceptsAndRejects) {
  struct Case {
    std::string json;
    std::optional<MicrophonePreferences> expected;
  };
  const std::string name500(500, 'a');
  // e followed by U+0301 (combining acute) adds two bytes and no visible character.
  const std::string accented = std::string(499, 'a') + "e\xCC\x81";  // 500 characters, 502 bytes
  std::string seventeenNulls = "[null";
  // One null plus sixteen more gives 17 entries, which is one past the largest list the cases
  // accept.
  for (int i = 0; i < 16; ++i) seventeenNulls += ",null";
  seventeenNulls += "]";
  const std::vector<Case> cases = {
      {"[]", MicrophonePreferences{std::nullopt}},
      {"[null]", MicrophonePreferences{std::nullopt}},
      {R"(["USB Mic", null])", MicrophonePreferences{"USB Mic", std::nullopt}},
      {"[\"" + name500 + "\"]", MicrophonePreferences{name500}},
      {"[\"" + accented + "\"]", MicrophonePreferences{accented}},
      {"[\"" + name500 + "a\"]", std::nullopt},
      {R"([""])", std::nullopt},
      {"[1]", std::nullopt},
      {"[true]", std::nullopt},
      {R"([["x"]])", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {"3", std::nullopt},
      {"", std::nullopt},
      {"[null,", std::nullopt},
      {seventeenNulls, std::nullopt},
  };
  // Only the first 40 characters go into the failure message, so the 500-character names do not
  // flood the output.
  for (const auto& c : cases) EXPECT_EQ(AudioInputs::parse(c.json), c.expected) << c.json.substr(0, 40);
}

// Fixture that fills a simulated audio world with named capture devices, connected unless asked
// otherwise.
class AudioInputsWorld : public ::testing::Test {
 protected:
  void add(const std::string& uid, const std::string& name, bool connected = true) {
    sim::SimAudioDevice device;
    device.uid = uid;
    device.name = name;
    device.inputStreams = {1};
    device.connected = connected;
    world.addDevice(device);
  }
  sim::AudioWorld world;
};

// A named entry resolves to the uid of the device with that exact name. A null entry resolves to
// the current default input, and a uid already listed is not added again. A name shared by two
// devices, a disconnected device, or a name differing only in case resolves to nothing.
TEST_F(AudioInputsWorld, CandidatesFollowThePreferenceOrderWithoutRepeats) {
  add("usb", "USB Mic");
  add("built-in", "Built-in Microphone");
  add("twin-1", "Twin");
  add("twin-2", "Twin");
  add("gone", "Unplugged", false);
  world.setDefaultInput("built-in");
  using P = MicrophonePreferences;
  // "USB Mic" gives usb, then the null entry adds the default, built-in.
  EXPECT_EQ(AudioInputs::candidates(P{"USB Mic", std::nullopt}, world.captureDevices()),
            (std::vector<std::string>{"usb", "built-in"}));
  // built-in is both named and the default, so it appears once.
  EXPECT_EQ(AudioInputs::candidates(P{"Built-in Microphone", std::nullopt}, world.captureDevices()),
            (std::vector<std::string>{"built-in"}));
  // With no null entry in the list, the default input is not appended.
  EXPECT_TRUE(AudioInputs::candidates(P{"Twin"}, world.captureDevices()).empty());
  EXPECT_TRUE(AudioInputs::candidates(P{"Unplugged"}, world.captureDevices()).empty());
  EXPECT_TRUE(AudioInputs::candidates(P{"usb mic"}, world.captureDevices()).empty());
  // An empty uid clears the default, so a lone null entry resolves to nothing.
  world.setDefaultInput("");
  EXPECT_TRUE(AudioInputs::candidates(P{std::nullopt}, world.captureDevices()).empty());
}

// A name written with a precomposed é matches a device name written with e plus a combining
// accent, and the reverse. Dropping the accent entirely does not match.
TEST_F(AudioInputsWorld, NamesMatchInEitherNormalisationForm) {
  add("headset", "Jos\u00e9's Headset");
  add("dock", "Re\u0301union Dock");
  struct Case {
    const char* name;
    std::vector<std::string> found;
  } cases[] = {
      {"Jose\u0301's Headset", {"headset"}},
      {"R\u00e9union Dock", {"dock"}},
      {"Jose's Headset", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioInputs::candidates(MicrophonePreferences{c.name}, world.captureDevices()), c.found) << c.name;
  }
}

// Only connected devices are listed, in the order they were added, and each carries whether it is
// the default input.
TEST_F(AudioInputsWorld, ReplyListsConnectedDevicesAndMarksTheDefault) {
  add("usb", "USB Mic");
  add("gone", "Unplugged", false);
  add("built-in", "Built-in Microphone");
  world.setDefaultInput("built-in");
  EXPECT_EQ(AudioInputs::reply(world.captureDevices()), nlohmann::json::parse(R"({"ok": true, "devices": [
      {"id": "usb", "name": "USB Mic", "isDefault": false},
      {"id": "built-in", "name": "Built-in Microphone", "isDefault": true}]})"));
  // With no default input, every entry's isDefault is false.
  world.setDefaultInput("");
  EXPECT_EQ(AudioInputs::reply(world.captureDevices())["devices"][1]["isDefault"], false);
}

// SystemInfo with settable values. parentOf answers only for pids in parents and gives nullopt
// otherwise, which ends any ancestor walk there.
class FakeSystem final : public platform::SystemInfo {
 public:
  platform::OSVersion version{15, 0, 0};
  pid_t self = 4000;
  pid_t parent = 3000;
  std::map<pid_t, pid_t> parents;
  platform::OSVersion osVersion() const override { return version; }
  pid_t currentPid() const override { return self; }
  pid_t parentPid() const override { return parent; }
  std::optional<pid_t> parentOf(pid_t pid) const override {
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return "/tmp"; }
  std::string temporaryDirectory() const override { return "/tmp"; }
  std::string applicationIdentifier() const override { return "com.orvik.test"; }
};

// Maps a pid to an application bundle id. A pid that is not in the map has no bundle.
struct FakeApps {
  std::map<pid_t, std::string> bundles;
  std::optional<std::string> operator()(pid_t pid) const {
    auto it = bundles.find(pid);
    if (it == bundles.end()) return std::nullopt;
    return it->second;
  }
};

// Processes 101 and 102 both sit under application 100, so its bundle appears once. Process 200 is
// not running input, but its child 201 is, so 200's bundle still appears. Process 300's parent 1
// has no bundle, so 300 contributes nothing.
TEST(MicHolder, ReportsTheOwningApplicationOnce) {
  sim::AudioWorld world;
  FakeSystem system;
  FakeApps apps;
  apps.bundles = {{100, "com.example.meet"}, {200, "com.example.voice"}};
  system.parents = {{101, 100}, {102, 100}, {300, 1}, {201, 200}};
  world.addProcess(101, true);   // helper child of the meeting app
  world.addProcess(102, true);   // a second child of it
  world.addProcess(200, false);  // not running input
  world.addProcess(300, true);   // no application above it
  world.addProcess(201, true);
  EXPECT_EQ(micHolderBundleIDs(world.hardware(), system, apps),
            (std::vector<std::string>{"com.example.meet", "com.example.voice"}));

  sim::AudioWorld nobody;
  EXPECT_TRUE(micHolderBundleIDs(nobody.hardware(), system, apps).empty());
  // A failed read of the process list gives an empty list, not an error.
  world.failNext("readProcessList", platform::kAudioHardwareUnspecifiedError);
  EXPECT_TRUE(micHolderBundleIDs(world.hardware(), system, apps).empty());
}

TEST(MicHolder, AncestorWalkStopsAfterSevenParents) {
  FakeSystem system;
  FakeApps apps;
  apps.bundles = {{10, "com.example.root"}};
  // 18 → 17 → ... → 10: eight steps up is one too many; 17 is seven steps away.
  for (pid_t pid = 11; pid <= 18; ++pid) system.parents[pid] = pid - 1;
  EXPECT_EQ(owningAppBundleID(17, system, apps), "com.example.root");
  EXPECT_EQ(owningAppBundleID(18, system, apps), std::nullopt);
  // A pid that is its own parent has no reachable application, and the walk returns nullopt.
  system.parents[50] = 50;  // a loop
  EXPECT_EQ(owningAppBundleID(50, system, apps), std::nullopt);
}

// A preflight of 0 reads granted, 1 denied, and 2 or any other number not_asked. An unreadable
// preflight, or an OS older than 14.2, reads unknown. 14.2 itself still reports denied.
TEST(MeetingAudioAccess, StatusAndRequest) {
  sim::AudioWorld world;
  FakeSystem system;
  struct Case {
    std::optional<int> preflight;
    platform::OSVersion version;
    std::string status;
  };
  for (const auto& c : std::vector<Case>{{0, {15, 0, 0}, "granted"},
                                         {1, {14, 2, 0}, "denied"},
                                         {2, {15, 0, 0}, "not_asked"},
                                         {-7, {15, 0, 0}, "not_asked"},
                                         {std::nullopt, {15, 0, 0}, "unknown"},
                                         {0, {14, 1, 0}, "unknown"}}) {
    // Only the first argument matters for status; the second is left empty here.
    world.setPermission(c.preflight, std::nullopt);
    system.version = c.version;
    EXPECT_EQ(MeetingAudioAccess::status(system, world.permission()), c.status);
  }
  system.version = {15, 0, 0};
  world.setPermission(1, 0);
  MeetingAudioAccess::request(system, world.permission());
  EXPECT_EQ(world.permissionRequests(), 0) << "a denied permission is never asked again";
  // After this request, status reads granted, which matches the 0 passed as the second argument.
  world.setPermission(2, 0);
  // On 14.1 no request is made, even though permission was never asked.
  system.version = {14, 1, 0};
  MeetingAudioAccess::request(system, world.permission());
  EXPECT_EQ(world.permissionRequests(), 0);
  system.version = {15, 0, 0};
  MeetingAudioAccess::request(system, world.permission());
  EXPECT_EQ(world.permissionRequests(), 1);
  EXPECT_EQ(MeetingAudioAccess::status(system, world.permission()), "granted");
}

}  // namespace
}  // namespace orvik
