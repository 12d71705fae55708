// Event lines and replies share standard output: under a stream of input
// events and requests at once, every line stays whole and replies keep
// their order.
#include <gtest/gtest.h>

#include <thread>

#include "testlib/HelperProcess.h"

namespace orvik {
namespace {

using Json = nlohmann::json;

TEST(EventLinesUnderLoad, NeverSplitOrInterleaveWithReplies) {
  test::HelperProcess helper(Json::parse(R"({
    "apps": [{"pid": 101, "name": "Notes", "windows": [{"name": "w1", "title": "One"}]}], "frontmost": 101})"));
  ASSERT_EQ(helper.request({{"cmd", "keys"}}), (Json{{"ok", true}}));
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", true}}), (Json{{"ok", true}}));

  constexpr int kRounds = 10;
  constexpr int kClicksPerRound = 50;
  constexpr int kRequests = 300;
  // Long replies make a torn line likely if writes were not whole.
  const std::string longText(2000, 'x');
  std::thread input([&] {
    for (int round = 0; round < kRounds; ++round) {
      helper.control({{"cmd", "key-press"}, {"key", "k"}, {"count", 50}});
      helper.control({{"cmd", "click"}, {"x", round}, {"y", 1}, {"count", kClicksPerRound}});
      helper.control({{"cmd", "set-title"}, {"window", "w1"}, {"title", "Title " + std::to_string(round)}});
    }
  });
  for (int i = 0; i < kRequests; ++i) {
    helper.send((i % 2 ? Json{{"cmd", "clock"}} : Json{{"cmd", "announce"}, {"text", longText}}).dump());
  }
  uint64_t lastClock = 0;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = helper.reply();
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    if (i % 2) {
      // Replies come in request order: the clock replies only grow.
      auto now = reply.at("now_ns").get<uint64_t>();
      EXPECT_GE(now, lastClock);
      lastClock = now;
    } else {
      EXPECT_FALSE(reply.contains("now_ns"));
    }
  }
  input.join();
  helper.control({{"cmd", "tap-sync"}, {"timeout_ms", 20000}});
  ASSERT_EQ(helper.request({{"cmd", "ping"}}).value("ok", false), true);

  int clicks = 0;
  int titles = 0;
  std::string lastTitle;
  for (const auto& event : helper.takeEvents()) {
    if (event["event"] == "click") ++clicks;
    if (event["event"] == "focus.title") {
      ++titles;
      lastTitle = event.value("title", "");
    }
  }
  EXPECT_EQ(clicks, kRounds * kClicksPerRound);
  // Title changes that queue up while the main thread is busy are read when
  // handled, so several may come out as one line; the last one always shows.
  EXPECT_GE(titles, 1);
  EXPECT_EQ(lastTitle, "Title " + std::to_string(kRounds - 1));
  // Every raw line was one JSON object (the harness refuses anything else).
  EXPECT_EQ(helper.rawLines().size(), 2u + kRequests + 1u + clicks + titles);
  EXPECT_EQ(helper.finish(), 0);
}

}  // namespace
}  // namespace orvik
