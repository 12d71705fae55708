// The server face of the binary: order, draining at end of input, hostile
// lines. Each test starts the real program on a small simulated desktop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <thread>

#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

// Two apps: the editor is frontmost, and the app marked hung is used to show that a stalled app
// does not hold up other replies.
const Json kWorld = Json::parse(R"({
  "apps": [{"pid": 10, "name": "Editor", "bundle_id": "com.example.editor",
            "windows": [{"title": "Doc", "frame": [0, 0, 640, 480]}]},
           {"pid": 11, "name": "Slow", "hung": true, "windows": [{"title": "Busy"}]}],
  "frontmost": 10})");

TEST(Server, RepliesComeOutInRequestOrderAcrossThreads) {
  HelperProcess helper(HelperProcess::Options{kWorld});
  const std::vector<std::pair<std::string, std::string>> requests = {
      {R"({"cmd":"clock"})", "now_ns"},          {R"({"cmd":"ping"})", "platform"},
      {"nonsense", "bad_request"},               {R"({"cmd":"clock"})", "now_ns"},
      {R"({"cmd":"frontmost"})", "app"},         {R"({"cmd":"nope"})", "unknown_command"},
      {R"({"cmd":"secure-input"})", "enabled"},  {R"({"cmd":"clock"})", "now_ns"},
  };
  // All 400 requests are sent before any reply is read, so replies must keep request order however
  // the server spreads the work. Bad and unknown lines keep their place in the sequence too.
  for (int round = 0; round < 50; ++round) {
    for (const auto& request : requests) helper.send(request.first);
  }
  // Closing input before reading also checks that every queued request is answered before the
  // server exits.
  helper.closeStdin();
  for (int round = 0; round < 50; ++round) {
    for (const auto& [request, mark] : requests) {
      auto reply = helper.readLine();
      ASSERT_TRUE(reply) << "missing reply to " << request;
      EXPECT_NE(reply->find(mark), std::string::npos) << request << " answered " << *reply;
    }
  }
  // After the 400 expected lines, nothing more may arrive within two seconds, and the exit status
  // must be zero.
  EXPECT_FALSE(helper.readLine(2s));
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, EndOfInputDrainsThenExitsZero) {
  auto result = runHelper({}, "{\"cmd\":\"ping\"}\n{\"cmd\":\"clock\"}\n{\"cmd\":\"ping\"}", kWorld);
  EXPECT_EQ(result.status, 0);
  auto lines = std::count(result.out.begin(), result.out.end(), '\n');
  EXPECT_EQ(lines, 3) << result.out;  // the unterminated last line is answered too
  EXPECT_EQ(result.err, "");          // the server never writes to standard error
}

TEST(Server, AReaderThatWentAwayEndsTheServerWithStatusZero) {
  HelperProcess helper(HelperProcess::Options{kWorld});
  // With the read end closed, the server's reply cannot be delivered. The test expects that to end
  // the server with status zero even though its input stays open.
  helper.closeStdout();
  helper.send(R"({"cmd":"ping"})");  // its reply has nowhere to go; input stays open
  EXPECT_EQ(helper.wait(10s), std::optional<int>(0));
}

TEST(Server, ClosedInputWritesNothing) {
  auto result = runHelper({}, "", kWorld);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
}

TEST(Server, LineBreaksAndEmptyLines) {
  // A CR before LF is dropped, and the empty line between the pings still gets its own bad_request
  // reply, giving three replies for three lines.
  auto result = runHelper({}, "{\"cmd\":\"ping\"}\r\n\n{\"cmd\":\"ping\"}\n", kWorld);
  EXPECT_EQ(result.out,
            "{\"ok\":true,\"platform\":\"macos\"}\n{\"error\":\"bad_request\",\"ok\":false}\n"
            "{\"ok\":true,\"platform\":\"macos\"}\n");
}

TEST(Server, HostileLinesEachGetOneReplyAndTheNextLineIsServed) {
  // About 100000 extra keys keep this line valid JSON, and the ping it carries must still be
  // answered.
  std::string manyKeys = "{\"cmd\":\"ping\"";
  for (int i = 0; i < 100000; ++i) manyKeys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  manyKeys += "}";
  // A 50 MiB pad stays under the 64 MiB line limit tested below, so this line is parsed and
  // reaches command lookup.
  std::string big = "{\"cmd\":\"nope\",\"pad\":\"" + std::string(50 * 1024 * 1024, 'x') + "\"}";
  // The length-taking constructors keep the embedded NUL bytes, which a plain C string would cut
  // off. 14 bytes of JSON plus the NUL plus 7 bytes of garbage make 22, and the split ping makes
  // 15.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"{\"cmd\":\"ping\",\"x\":\"\xff\xfe\"}", "bad_request"},
      {std::string(1000000, '['), "bad_request"},
      {big, "unknown_command"},
      {std::string("{\"cmd\":\"ping\"}\0garbage", 22), "bad_request"},
      {std::string("{\"cmd\":\"pi\0ng\"}", 15), "bad_request"},
      {"", "bad_request"},
      {manyKeys, "macos"},
  };
  HelperProcess helper(HelperProcess::Options{kWorld});
  for (const auto& [line, expected] : lines) {
    helper.send(line);
    auto reply = helper.readLine(60s);
    ASSERT_TRUE(reply) << "no reply to a line of " << line.size() << " bytes";
    EXPECT_NE(reply->find(expected), std::string::npos) << *reply;
    // After every hostile line a plain ping must still be answered, which shows the server kept
    // serving.
    EXPECT_EQ(helper.request({{"cmd", "ping"}})["platform"], "macos");
  }
  helper.closeStdin();
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, LinesBeyondTheLimitsAreRefusedWithoutBeingKept) {
  // The pad alone is 64 MiB, so once the JSON is around it the line exceeds the limit.
  std::string overlong = "{\"cmd\":\"ping\",\"pad\":\"" + std::string(64 * 1024 * 1024, 'x') + "\"}";
  // This line is only about 3 MB of text but holds over a million values. The test expects it
  // refused as well, so some limit other than length applies.
  std::string manyValues = "{\"cmd\":\"ping\",\"pad\":[";
  for (int i = 0; i < 1'000'000; ++i) manyValues += "{},";
  manyValues += "{}]}";
  HelperProcess helper(HelperProcess::Options{kWorld});
  for (const auto* line : {&overlong, &manyValues}) {
    // The ping after the CRLF checks that the refused line was skipped up to its end and that the
    // next line is read normally.
    helper.sendRaw(*line + "\r\n{\"cmd\":\"ping\"}\n");
    auto refused = helper.readLine(60s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "{\"error\":\"bad_request\",\"ok\":false}") << "a line of " << line->size() << " bytes";
    auto next = helper.readLine(60s);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "{\"ok\":true,\"platform\":\"macos\"}");
  }
  // Exactly at the limit a line is still read.
  std::string longest = "{\"cmd\":\"nope\",\"pad\":\"" + std::string(64 * 1024 * 1024 - 23, 'x') + "\"}";
  // The JSON around the pad is 23 bytes, so without its CRLF the line is exactly 64 MiB and must
  // still reach command lookup.
  ASSERT_EQ(longest.size(), 64u * 1024 * 1024);
  helper.sendRaw(longest + "\r\n");
  auto answered = helper.readLine(60s);
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->find("unknown_command"), std::string::npos);
  EXPECT_EQ(helper.finish(), 0);
}

// A client that writes requests and never reads the replies: the server stops
// reading too, instead of holding every line it could read.
TEST(Server, AClientThatDoesNotReadRepliesIsHeldBack) {
  HelperProcess helper(HelperProcess::Options{kWorld});
  // Writes are made non-blocking, so a full pipe shows up as EAGAIN instead of hanging the test.
  int in = helper.stdinDescriptor();
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  std::string lines;
  // 4096 alternating lines of 16 and 15 bytes make 63488 bytes, which are written round and round.
  for (int i = 0; i < 4096; ++i) lines += i % 2 ? "{\"cmd\":\"ping\"}\n" : "{\"cmd\":\"clock\"}\n";
  size_t written = 0;
  constexpr size_t kGiveUp = 32 * 1024 * 1024;
  bool heldBack = false;
  while (!heldBack && written < kGiveUp) {
    // written modulo the buffer size gives the offset to resume from, so a partial write continues
    // mid-line.
    ssize_t n = ::write(in, lines.data() + written % lines.size(), lines.size() - written % lines.size());
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    pollfd writable{in, POLLOUT, 0};
    // Held back means the pipe stayed unwritable for two full seconds; poll returns zero on that
    // timeout.
    heldBack = ::poll(&writable, 1, 2000) == 0;
  }
  EXPECT_TRUE(heldBack) << "the server took " << written << " bytes of requests whose replies nobody read";
  // Accepting less than 4 MiB shows the server stops reading early, instead of buffering far more
  // requests.
  EXPECT_LT(written, 4u * 1024 * 1024);
  ::kill(helper.pid(), SIGTERM);
  // The server is stopped by a signal, and the status expected is 128 plus the signal number.
  EXPECT_EQ(helper.wait(), 128 + SIGTERM);
}

TEST(Server, AHungFrontApplicationDoesNotStallTheServer) {
  HelperProcess helper(HelperProcess::Options{kWorld, true});
  // Makes the app marked hung frontmost through the control channel.
  ASSERT_TRUE(helper.control({{"cmd", "activate"}, {"pid", 11}})["ok"]);
  // The activation reaches the server's warm-up on its own queue; the next
  // replies are not held behind it.
  auto reply = helper.request({{"cmd", "frontmost"}});
  EXPECT_EQ(reply["app"], "Slow");
  // The hung app's window bounds are left out of the reply.
  EXPECT_FALSE(reply.contains("window_bounds"));
  EXPECT_EQ(helper.request({{"cmd", "ping"}})["ok"], true);
}

TEST(Server, AReplyIsWrittenWhileALaterRequestInTheSameWriteWaitsForTheUser) {
  Json world = kWorld;
  world["contacts"] = {{"status", "not_determined"}, {"prompt_answer", "never"}};
  HelperProcess helper(world);
  // Three requests arrive in one write. The first ping must be answered while the contacts request
  // waits on a prompt that never answers by itself.
  helper.sendRaw("{\"cmd\":\"ping\"}\n{\"cmd\":\"contacts-access\",\"request\":true}\n{\"cmd\":\"ping\"}\n");
  EXPECT_EQ(helper.reply(5s)["platform"], "macos");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 5 ms, for up to 10 s, until the simulated store shows that the prompt opened.
  while (helper.control({{"cmd", "contacts-log"}})["prompts"] != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // The prompt is still open, so the access request has not been answered.
  ASSERT_EQ(helper.control({{"cmd", "contacts-answer-waiting"}, {"answer", "grant"}})["ok"], true);
  // Replies stay in request order, so the access answer comes before the last ping.
  EXPECT_EQ(helper.reply(), Json({{"ok", true}, {"access", "granted"}}));
  EXPECT_EQ(helper.reply()["platform"], "macos");
}

TEST(Server, ControlChannelIsOwnerOnly) {
  HelperProcess helper(HelperProcess::Options{kWorld, true});
  struct stat info {};
  ASSERT_EQ(::stat((helper.directory() + "/control.sock").c_str(), &info), 0);
  // Only the owner's read and write bits may be set on the control socket.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto reply = helper.control({{"cmd", "no-such-command"}});
  // An unknown control command is answered with ok false.
  EXPECT_EQ(reply["ok"], false);
}

}  // namespace
}  // namespace orvik::test
