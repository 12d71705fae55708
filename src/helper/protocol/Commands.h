#pragma once
// The request router: one request line in, one reply dictionary out, through
// the one table of server commands.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helper/protocol/Fields.h"
#include "support/Json.h"

namespace orvik {
struct ServerState;
}

namespace orvik::Commands {

using support::Json;

// Where a command runs: on the main thread, or on the request queue (its
// reply is then handed to the main thread to be written).
enum class Thread { Main, Requests };

// A handler reads the request through Fields, which refuses a missing or
// malformed field; any Refusal it or the operations under it throw becomes
// {"ok": false, "error": code}.
// What it keeps between requests lives in the server's state.
using Handler = Json (*)(const Fields& request, ServerState& state);

// One server command. `whenServiceMissing` is the failure code it answers
// when the platform lacks a service it needs ("unavailable" when it has no
// code of its own for "this cannot be done here").
struct Command {
  std::string_view name;  // compared exactly (case-sensitive)
  Thread thread;
  Handler handler;
  const char* whenServiceMissing;
};

// Every command, in the order the protocol reference lists them.
std::span<const Command> table();
// The row named `name`, or nullptr.
const Command* find(std::string_view name);

// Whether the line's command runs on the request queue; false for every line
// that does not parse (its bad-request reply is built on the main thread).
bool runsOffMain(std::string_view line);

// Parses the line, checks the router-level fields, runs the handler and
// returns its reply. Never throws; every path returns a reply.
Json handle(ServerState& state, std::string_view line);

// The same two decisions for a line parsed once by the caller (none: the
// line is not JSON), so that the server does not parse each line three times.
bool runsOffMainParsed(const std::optional<Json>& parsed);
Json handleParsed(ServerState& state, const std::optional<Json>& parsed);

// Whether the reply is built without asking anything outside the process
// (no prompt, child process, time-out or other application): lines that are
// not requests, unknown commands and "ping". A server may hold such replies
// back to write several at once; any other command may block, so what is
// held back must be written before it runs.
bool answersAtOnceParsed(const std::optional<Json>& parsed);

}  // namespace orvik::Commands
