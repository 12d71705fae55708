/*
 * Tests the helper's command router, where Commands::handle takes one request line with the server
 * state and returns a JSON reply. The fixture installs a simulated desktop with an Editor app (pid
 * 40, frontmost) and a terminated app (pid 41), so commands act on a known world. Commands::table
 * lists every command with its name and the thread it runs on; the tests check parsing, exact
 * names, the split between main and request threads, argument checks, replies and logged effects.
 * The table is also compared, entry by entry and in order, with the headings of docs/protocol.md.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "helper/input/AppCommands.h"
#include "helper/protocol/Commands.h"
#include "helper/protocol/ServerState.h"
#include "platform/sim/core/Desktop.h"

namespace orvik {
namespace {

using Json = support::Json;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = sim::Desktop::install();
    desktop->load(Json::parse(R"({
      "apps": [{"pid": 40, "name": "Editor", "bundle_id": "com.example.editor",
                "windows": [{"title": "Doc", "frame": [10, 20, 300, 200]}]},
               {"pid": 41, "name": "Gone", "terminated": true}],
      "frontmost": 40})"));
  }
  // Every command goes through the same state, whose callback throws away whatever it is given.
  Json handle(const std::string& line) { return Commands::handle(state, line); }
  std::shared_ptr<sim::Desktop> desktop;
  ServerState state{[](const Json&) {}};
};

TEST_F(CommandsTest, MalformedLinesAreBadRequests) {
  // Lines that are empty, not an object, have a non-string or missing cmd, are a bare string, are
  // cut short, are stray bytes or carry trailing text all give bad_request, never unknown_command.
  for (const char* line : {"", "[1,2]", R"({"cmd":1})", R"({"nocmd":true})", "\"ping\"", "{\"cmd\":\"ping\"", "\xff\xfe",
                           R"({"cmd":"ping"} trailing)"}) {
    EXPECT_EQ(handle(line), Json({{"ok", false}, {"error", "bad_request"}})) << line;
  }
}

TEST_F(CommandsTest, NamesAreExact) {
  // Even under the simulated desktop, ping reports the platform as macos.
  EXPECT_EQ(handle(R"({"cmd":"ping"})"), Json({{"ok", true}, {"platform", "macos"}}));
  EXPECT_EQ(handle(R"({"cmd":"PING"})")["error"], "unknown_command");
  EXPECT_EQ(handle(R"({"cmd":"nope"})")["error"], "unknown_command");
}

TEST_F(CommandsTest, OffMainSetIsWindowTextClockAndTheAppFamily) {
  std::vector<std::string> offMain;
  for (const auto& command : Commands::table()) {
    if (command.thread == Commands::Thread::Requests) offMain.emplace_back(command.name);
  }
  // Exactly 15 commands run on the request thread; each one is clock, window-text or starts with
  // app-.
  EXPECT_EQ(offMain.size(), 15u);
  for (const auto& name : offMain) EXPECT_TRUE(name == "clock" || name == "window-text" || name.starts_with("app-")) << name;
  EXPECT_TRUE(Commands::runsOffMain(R"({"cmd":"clock"})"));
  EXPECT_TRUE(Commands::runsOffMain(R"({"cmd":"window-text"})"));
  EXPECT_TRUE(Commands::runsOffMain(R"({"cmd":"app-click"})"));
  EXPECT_FALSE(Commands::runsOffMain(R"({"cmd":"ping"})"));
  // runsOffMain matches names case-sensitively, and a line that is not JSON is treated as a
  // main-thread command.
  EXPECT_FALSE(Commands::runsOffMain(R"({"cmd":"Clock"})"));
  EXPECT_FALSE(Commands::runsOffMain("not json"));
}

TEST_F(CommandsTest, AppWaitDelayOnlyForAValidMs) {
  // The delay is returned in seconds: 3000 ms gives 3.0 and 250.0 ms gives 0.25. It comes back
  // empty for ms outside 1 to 3000, a non-number, a missing ms, another command or garbage.
  EXPECT_EQ(AppCommands::wait(R"({"cmd":"app-wait","ms":3000})"), 3.0);
  EXPECT_EQ(AppCommands::wait(R"({"cmd":"app-wait","ms":250.0})"), 0.25);
  for (const char* line : {R"({"cmd":"app-wait","ms":0})", R"({"cmd":"app-wait","ms":3001})",
                           R"({"cmd":"app-wait","ms":"10"})", R"({"cmd":"app-wait"})", R"({"cmd":"clock","ms":10})",
                           "garbage"}) {
    EXPECT_FALSE(AppCommands::wait(line)) << line;
  }
}

TEST_F(CommandsTest, ClockIsTheRawUptime) {
  auto reply = handle(R"({"cmd":"clock"})");
  EXPECT_TRUE(reply["ok"]);
  // now_ns is an unsigned integer, and a later reading is never smaller than an earlier one.
  EXPECT_TRUE(reply["now_ns"].is_number_unsigned());
  auto later = handle(R"({"cmd":"clock"})");
  EXPECT_GE(later["now_ns"].get<uint64_t>(), reply["now_ns"].get<uint64_t>());
}

TEST_F(CommandsTest, ActivateChecksThePidAndTheApplication) {
  // A pid of 0, a string pid, or 2147483648 (one past the int32 range) is a bad request. An
  // unknown pid is app_not_running.
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":0})")["error"], "bad_request");
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":"40"})")["error"], "bad_request");
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":2147483648})")["error"], "bad_request");
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":999})")["error"], "app_not_running");
  // A terminated app still gets ok, with activated false; only the running app becomes frontmost.
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":41})"), Json({{"ok", true}, {"activated", false}}));
  EXPECT_EQ(handle(R"({"cmd":"activate","pid":40})"), Json({{"ok", true}, {"activated", true}}));
  EXPECT_EQ(desktop->world().frontmost(), 40);
}

TEST_F(CommandsTest, AnnouncePostsTheLookedUpPriority) {
  // A named priority is posted as a number, medium as 50; without a priority the announcement is
  // posted at 90.
  EXPECT_EQ(handle(R"({"cmd":"announce","text":"Saved","priority":"medium"})"), Json({{"ok", true}}));
  EXPECT_EQ(handle(R"({"cmd":"announce","text":"Done"})"), Json({{"ok", true}}));
  // An unknown or numeric priority, empty text or missing text is refused and posts nothing, so
  // only two announcements reach the log.
  for (const char* line : {R"({"cmd":"announce","text":"x","priority":"urgent"})",
                           R"({"cmd":"announce","text":"x","priority":90})", R"({"cmd":"announce","text":""})",
                           R"({"cmd":"announce"})"}) {
    EXPECT_EQ(handle(line)["error"], "bad_request") << line;
  }
  auto posted = desktop->world().log("announcement");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].detail, Json({{"text", "Saved"}, {"priority", 50}}));
  EXPECT_EQ(posted[1].detail, Json({{"text", "Done"}, {"priority", 90}}));
}

TEST_F(CommandsTest, FrontmostDescribesTheApplicationAndItsWindow) {
  const auto described = Json::parse(R"({"ok":true,"app":"Editor","pid":40,"bundle_id":"com.example.editor"})");
  const auto bounds = Json::parse(R"({"x":10.0,"y":20.0,"width":300.0,"height":200.0})");
  // The window's place is given only when it is read within the reply's
  // short wait, which a loaded machine can miss; it must come in the end.
  bool placed = false;
  // The loop makes up to 50 attempts. Each reply must match the description once window_bounds is
  // removed, and the bounds, when present, must be exact.
  for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
    auto reply = handle(R"({"cmd":"frontmost"})");
    placed = reply.contains("window_bounds");
    if (placed) {
      EXPECT_EQ(reply["window_bounds"], bounds);
    }
    reply.erase("window_bounds");
    EXPECT_EQ(reply, described);
  }
  EXPECT_TRUE(placed);
  // Once the frontmost app is terminated, frontmost reports no_frontmost_app.
  desktop->world().terminate(40, true);
  EXPECT_EQ(handle(R"({"cmd":"frontmost"})"), Json({{"ok", false}, {"error", "no_frontmost_app"}}));
}

TEST_F(CommandsTest, SecureInputReportsBothStates) {
  desktop->world().setSecureInput(true);
  desktop->world().withPermissions([](sim::Permissions& p) { p.screenRecording = false; });
  // One reply carries both the secure-input state and the screen-recording permission.
  EXPECT_EQ(handle(R"({"cmd":"secure-input"})"), Json({{"ok", true}, {"enabled", true}, {"screen_recording", false}}));
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

TEST_F(CommandsTest, ContactsRowsAreRouted) {
  // A query of only spaces counts as empty, and handles given as a string are refused.
  EXPECT_EQ(Commands::handle(state, R"({"cmd":"contacts-find","query":"   "})"),
            support::Json({{"ok", false}, {"error", "bad_request"}}));
  EXPECT_EQ(Commands::handle(state, R"({"cmd":"contacts-resolve","handles":"x"})")["error"], "bad_request");
  // Access reads not_asked until a request is made; asking then reports granted here.
  EXPECT_EQ(Commands::handle(state, R"({"cmd":"contacts-access"})"), support::Json({{"ok", true}, {"access", "not_asked"}}));
  EXPECT_EQ(Commands::handle(state, R"({"cmd":"contacts-access","request":true})"),
            support::Json({{"ok", true}, {"access", "granted"}}));
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// The protocol reference lists each command under a heading "### name
// (main)" or "### name (queue)": the same commands, threads and order as the
// router's table.
TEST(CommandTable, IsTheOneTheProtocolReferenceDocuments) {
  // ORVIK_SOURCE_DIR must be defined at build time so the test can find the reference document in
  // the source tree.
  std::ifstream file(std::string(ORVIK_SOURCE_DIR) + "/docs/protocol.md");
  ASSERT_TRUE(file) << "docs/protocol.md";
  std::vector<std::string> documented;
  for (std::string line; std::getline(file, line);) {
    // Only level-three headings count, and among them only those whose second word is (main) or
    // (queue). Other headings in the document are skipped.
    if (!line.starts_with("### ")) continue;
    std::istringstream words(line.substr(4));
    std::string name;
    std::string thread;
    words >> name >> thread;
    // The parentheses are stripped, so "### clock (queue)" becomes "clock queue", the same form
    // built from the table below.
    if (thread == "(main)" || thread == "(queue)") documented.push_back(name + " " + thread.substr(1, thread.size() - 2));
  }
  std::vector<std::string> routed;
  for (const auto& command : Commands::table()) {
    routed.push_back(std::string(command.name) + (command.thread == Commands::Thread::Main ? " main" : " queue"));
  }
  // Vector equality compares order too, so the document must list the commands in table order.
  EXPECT_EQ(documented, routed);
}

TEST(CommandTable, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const auto& command : Commands::table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // find must return the address of the table's own entry, not a copy.
    EXPECT_EQ(Commands::find(command.name), &command);
  }
  // Lookup is case-sensitive, so "Ping" finds nothing.
  EXPECT_EQ(Commands::find("Ping"), nullptr);
}

}  // namespace
}  // namespace orvik
