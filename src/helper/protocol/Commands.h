#pragma once
// The request router: one request line in, one reply dictionary out.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/Json.h"

namespace orvik::Commands {

using support::Json;

// The commands that run on the request queue instead of the main thread.
const std::set<std::string>& offMain();

// Whether the line's command runs on the request queue; false for every line
// that does not parse (its bad-request reply is built on the main thread).
bool runsOffMain(std::string_view line);

// Parses the line, checks the router-level fields, runs the handler and
// returns its reply. Never throws; every path returns a reply.
Json handle(std::string_view line);

// The same two decisions for a line parsed once by the caller (none: the
// line is not JSON), so that the server does not parse each line three times.
bool runsOffMainParsed(const std::optional<Json>& parsed);
Json handleParsed(const std::optional<Json>& parsed);

// Whether the reply is built without asking anything outside the process
// (no prompt, child process, time-out or other application): lines that are
// not requests, unknown commands and "ping". A server may hold such replies
// back to write several at once; any other command may block, so what is
// held back must be written before it runs.
bool answersAtOnceParsed(const std::optional<Json>& parsed);

}  // namespace orvik::Commands
