// The hot keys through the built binary: requests on standard input, key
// presses through the simulated desktop's control channel, event lines on
// standard output.
#include <gtest/gtest.h>

#include "testlib/HelperProcess.h"

namespace orvik {
namespace {

using Json = nlohmann::json;
using test::HelperProcess;

// One application, pid 101, frontmost with one window; every fixture helper process starts from
// this world.
const Json kWorld = Json::parse(R"({
  "apps": [{"pid": 101, "name": "Notes", "windows": [{"name": "w1", "title": "One"}]}],
  "frontmost": 101})");

// "<event>[ clean| dirty]" for each line.
std::vector<std::string> names(const std::vector<Json>& lines) {
  std::vector<std::string> result;
  for (const auto& line : lines) {
    std::string name = line.at("event").get<std::string>();
    if (line.contains("clean")) name += line["clean"].get<bool>() ? " clean" : " dirty";
    result.push_back(name);
  }
  return result;
}

class KeyTapBlackBox : public ::testing::Test {
 protected:
  // An at value of 0 sends no at_ns, so the simulated desktop stamps the injected event itself.
  void press(const char* key, uint64_t at = 0) { control("key-down", key, at); }
  void release(const char* key, uint64_t at = 0) { control("key-up", key, at); }
  void control(const char* cmd, const char* key, uint64_t at) {
    Json command = {{"cmd", cmd}, {"key", key}};
    if (at) command["at_ns"] = at;
    helper.control(command);
  }
  // Every event line caused by the input injected so far: the injected events
  // have reached the tap, and a reply behind them has been read.
  std::vector<Json> settle() {
    // tap-sync waits until the injected events have reached the tap; because replies and event
    // lines share one ordered output, a ping reply read afterwards means every line caused before
    // it has also been read.
    helper.control({{"cmd", "tap-sync"}});
    EXPECT_EQ(helper.request({{"cmd", "ping"}}).value("ok", false), true);
    return helper.takeEvents();
  }
  // "<keycode>:<outcome>" of key events delivered since the last call.
  std::vector<std::string> keyOutcomes() {
    std::vector<std::string> result;
    // Entries typed 10 are labelled as key downs and 11 as key ups; other entry types are skipped.
    auto log = helper.control({{"cmd", "tap-log"}});
    for (const auto& entry : log["entries"]) {
      if (entry["type"] == 10 || entry["type"] == 11) {
        result.push_back(std::string(entry["type"] == 10 ? "down " : "up ") + std::to_string(entry["keycode"].get<int>()) +
                         " " + entry["outcome"].get<std::string>());
      }
    }
    // Clearing the log makes the next call report only later key events.
    helper.control({{"cmd", "tap-clear-log"}});
    return result;
  }

  // Each test gets its own helper process, so armed keys and suspension do not carry between
  // tests.
  HelperProcess helper{kWorld};
};

TEST_F(KeyTapBlackBox, OptionSpaceIsSwallowedAndReported) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  press("option", 1000);
  press("space", 2000);
  press("k", 3000);
  release("k", 4000);
  release("space", 5000);
  release("option", 6000);
  auto lines = settle();
  // Key "k" pressed while the chord is held passes through to the application and taints the
  // press, so the up is dirty.
  ASSERT_EQ(names(lines), (std::vector<std::string>{"compose.down", "compose.taint", "compose.up dirty"}));
  EXPECT_EQ(lines[0], (Json{{"event", "compose.down"}, {"at_ns", 2000}}));
  EXPECT_EQ(lines[1], (Json{{"event", "compose.taint"}}));
  EXPECT_EQ(lines[2], (Json{{"event", "compose.up"}, {"clean", false}, {"at_ns", 5000}}));
  // Only space's down and up are swallowed; the tainting key's events pass.
  EXPECT_EQ(keyOutcomes(), (std::vector<std::string>{"down 49 swallowed", "down 40 passed", "up 40 passed", "up 49 swallowed"}));

  // A clean press, time-stamped by the injection itself.
  press("option");
  press("space");
  release("space");
  release("option");
  lines = settle();
  ASSERT_EQ(names(lines), (std::vector<std::string>{"compose.down", "compose.up clean"}));
  // Without given stamps, the injection's own stamps are nonzero and the up is not earlier than
  // the down.
  EXPECT_GT(lines[0].at("at_ns").get<uint64_t>(), 0u);
  EXPECT_GE(lines[1].at("at_ns").get<uint64_t>(), lines[0].at("at_ns").get<uint64_t>());
}

TEST_F(KeyTapBlackBox, FnDictationCleanAndTainted) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  press("fn", 10);
  release("fn", 20);
  auto lines = settle();
  EXPECT_EQ(lines, (std::vector<Json>{{{"event", "dictate.down"}, {"at_ns", 10}},
                                      {{"event", "dictate.up"}, {"clean", true}, {"at_ns", 20}}}));

  // Letters pressed while fn is held taint the dictation press but still reach the application.
  press("fn");
  press("a");
  release("a");
  press("s");
  release("s");
  release("fn");
  EXPECT_EQ(names(settle()), (std::vector<std::string>{"dictate.down", "dictate.taint", "dictate.up dirty"}));
  // The letters reached the application.
  EXPECT_EQ(keyOutcomes(), (std::vector<std::string>{"down 0 passed", "up 0 passed", "down 1 passed", "up 1 passed"}));
}

TEST_F(KeyTapBlackBox, SuspendWhileHeld) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  press("option");
  press("space");
  // Syncing first makes sure the tap has seen the space down before the suspend request arrives.
  helper.control({{"cmd", "tap-sync"}});
  // Suspending ends the held press dirty; the held space's up is still swallowed because its down
  // was, while later presses pass and fn writes nothing.
  ASSERT_EQ(helper.request({{"cmd", "keys-suspend"}, {"on", true}}), (Json{{"ok", true}}));
  release("space");
  press("space");
  release("space");
  press("fn");
  release("fn");
  release("option");
  EXPECT_EQ(names(settle()), (std::vector<std::string>{"compose.down", "compose.up dirty"}));
  EXPECT_EQ(keyOutcomes(),
            (std::vector<std::string>{"down 49 swallowed", "up 49 swallowed", "down 49 passed", "up 49 passed"}));

  // After resuming, fn alone gives a clean dictation press again.
  ASSERT_EQ(helper.request({{"cmd", "keys-suspend"}, {"on", false}}), (Json{{"ok", true}}));
  press("fn");
  release("fn");
  EXPECT_EQ(names(settle()), (std::vector<std::string>{"dictate.down", "dictate.up clean"}));
}

TEST_F(KeyTapBlackBox, ReArmWithADictateChordWhileFnIsHeld) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  press("fn");
  helper.control({{"cmd", "tap-sync"}});
  Json dictate = {{"modifiers", {"control_right"}}, {"keycode", 2}};
  // Re-arming with a new dictate chord while fn is held ends that press dirty; after that, fn and
  // left Control+D do nothing, and only right Control+D gives a clean press.
  ASSERT_EQ(helper.request({{"cmd", "keys"}, {"dictate", dictate}}), (Json{{"ok", true}}));
  release("fn");
  press("fn");
  release("fn");
  press("control");  // the left key: not this chord
  press("d");
  release("d");
  release("control");
  press("right_control");
  press("d");
  release("d");
  release("right_control");
  EXPECT_EQ(names(settle()),
            (std::vector<std::string>{"dictate.down", "dictate.up dirty", "dictate.down", "dictate.up clean"}));
}

TEST_F(KeyTapBlackBox, TapDisabledByTimeOutIsRecovered) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  press("option");
  press("space");
  // The timeout disables the tap; enable_calls of 2 shows it was enabled when armed and once more
  // on recovery, and the held press is ended dirty.
  helper.control({{"cmd", "tap-disable"}, {"reason", "timeout"}});
  release("space");  // still swallowed: its down was
  release("option");
  EXPECT_EQ(names(settle()), (std::vector<std::string>{"compose.down", "compose.up dirty"}));
  auto state = helper.control({{"cmd", "tap-state"}});
  ASSERT_EQ(state["taps"].size(), 1u);
  EXPECT_EQ(state["taps"][0]["enabled"], true);
  EXPECT_EQ(state["taps"][0]["enable_calls"], 2);
  EXPECT_EQ(keyOutcomes(), (std::vector<std::string>{"down 49 swallowed", "up 49 swallowed"}));

  press("option");
  press("space");
  release("space");
  release("option");
  // Presses after recovery behave normally and end clean.
  EXPECT_EQ(names(settle()), (std::vector<std::string>{"compose.down", "compose.up clean"}));
}

TEST_F(KeyTapBlackBox, ClicksAndRouterFields) {
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  helper.control({{"cmd", "click"}, {"button", 0}, {"x", 640.5}, {"y", 20}});
  // A click is reported as its own event line with its coordinates; y comes back as the real
  // number 20.0.
  EXPECT_EQ(settle(), (std::vector<Json>{{{"event", "click"}, {"x", 640.5}, {"y", 20.0}}}));

  const Json badRequest = {{"ok", false}, {"error", "bad_request"}};
  // Each request is malformed in one way: a non-boolean or missing "on", an unknown modifier, a
  // null compose, and "Fn" in the wrong case.
  for (const char* line : {R"({"cmd":"keys-suspend","on":1})", R"({"cmd":"keys-suspend"})",
                           R"({"cmd":"keys","compose":{"modifiers":["fn"],"keycode":1}})",
                           R"({"cmd":"keys","compose":null})", R"({"cmd":"keys","dictate":"Fn"})",
                           R"({"cmd":"watch-focus","on":"yes"})", R"({"cmd":"watch-focus"})"}) {
    SCOPED_TRACE(line);
    helper.send(line);
    EXPECT_EQ(helper.reply(), badRequest);
  }
}

TEST(KeyTapBlackBoxArming, WithoutInputMonitoring) {
  Json world = kWorld;
  world["permissions"] = {{"input_monitoring", "denied"}};
  HelperProcess helper(world);
  // Without input monitoring, arming is refused with its own error rather than bad_request.
  EXPECT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", false}, {"error", "input_monitoring_denied"}}));
  // Suspending an unarmed tap only sets flags.
  EXPECT_EQ(helper.request({{"cmd", "keys-suspend"}, {"on", true}}), (Json{{"ok", true}}));
  // Once the permission is granted, the same request arms the keys, so a refused attempt does not
  // block a later one.
  helper.control({{"cmd", "permissions"}, {"input_monitoring", "granted"}});
  EXPECT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace orvik
