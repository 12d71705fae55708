// The one-shot faces of the binary, chosen by the first argument.
#include <gtest/gtest.h>

#include <algorithm>

#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

const Json kWorld = Json::parse(R"({"apps": [{"pid": 10, "name": "Mail", "bundle_id": "com.example.mail"}],
  "permissions": {"automation": {"com.example.mail": "denied"}}})");

TEST(OneShot, PermissionsNowWritesOneLineAndExitsZero) {
  // Each argument after the command is a bundle id. One with no running app is reported as
  // not_running, while the known one keeps the state the world gives it.
  auto result = runHelper({"permissions-now", "com.example.mail", "com.example.absent"}, "", kWorld);
  EXPECT_EQ(result.status, 0);
  // ASSERT rather than EXPECT, because the parse below needs exactly one line of output.
  ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  auto reply = Json::parse(result.out);
  EXPECT_EQ(reply["automation"], Json({{"com.example.mail", "denied"}, {"com.example.absent", "not_running"}}));
  for (const char* key : {"accessibility", "input_monitoring", "screen_recording", "meeting_audio", "contacts"}) {
    EXPECT_TRUE(reply.contains(key)) << key;
  }
  // With no bundle ids, the automation entry is an empty object rather than missing.
  auto bare = runHelper({"permissions-now"}, "", kWorld);
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(Json::parse(bare.out)["automation"], Json::object());
}

TEST(OneShot, MalformedCommandLinesAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // Each malformed command line must print exactly its own usage text on standard error and
  // nothing on standard output.
  const Case cases[] = {
      {{"record"}, "record <audioPath> [--microphones <json>]\n"},
      {{"record", "/tmp/x.m4a", "--microphones"}, "record <audioPath> [--microphones <json>]\n"},
      {{"record", "/tmp/x.m4a", "--microphones", "not json"}, "invalid microphone order\n"},
      {{"diarize", "/tmp/a.wav"}, "diarize <audioPath> <modelsDir>\n"},
      {{"mic-holder", "extra"}, "mic-holder\n"},
  };
  for (const auto& c : cases) {
    auto result = runHelper(c.args, "", kWorld);
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_EQ(result.err, c.usage) << c.args[0];
    EXPECT_EQ(result.out, "");
  }
}

TEST(OneShot, OldSystemsRefuseRecording) {
  Json world = kWorld;
  world["os_version"] = "14.1";
  // The microphone argument is checked before the system version, so the bad order is reported
  // even on an old system.
  auto bad = runHelper({"record", "/tmp/x.m4a", "--microphones", "nope"}, "", world);
  EXPECT_EQ(bad.err, "invalid microphone order\n");
  auto old = runHelper({"record", "/tmp/x.m4a"}, "", world);
  EXPECT_EQ(old.status, 2);
  EXPECT_EQ(old.err, "record requires macOS 14.2+\n");
}

TEST(OneShot, PermissionsRequestIsCheckedBeforeAnythingIsAsked) {
  HelperProcess helper({kWorld, true});
  // contacts cannot be asked for here. Like a null request or an automation key, it is refused
  // with bad_request.
  EXPECT_EQ(helper.request({{"cmd", "permissions"}, {"request", "contacts"}}),
            Json({{"ok", false}, {"error", "bad_request"}}));
  EXPECT_EQ(helper.request({{"cmd", "permissions"}, {"request", nullptr}})["error"], "bad_request");
  EXPECT_EQ(helper.request({{"cmd", "permissions"}, {"automation", "com.example.mail"}})["error"], "bad_request");
  auto all = helper.request({{"cmd", "permissions"}});
  EXPECT_EQ(all["automation"], Json::object());
  // The full report is expected to have seven top-level keys.
  EXPECT_EQ(all.size(), 7u);
  ASSERT_TRUE(helper.control({{"cmd", "permissions"}, {"screen_recording", false}})["ok"]);
  helper.request({{"cmd", "permissions"}, {"request", "screen_recording"}});
  // The prompt log must hold exactly one entry for the whole session, which shows that the three
  // refused requests above prompted nothing.
  auto prompts = helper.control({{"cmd", "log"}, {"kind", "prompt"}})["entries"];
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["detail"]["permission"], "screen_recording");
}

}  // namespace
}  // namespace orvik::test
