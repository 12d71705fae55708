#pragma once

namespace orvik {

// Server mode: answers request lines from standard input, in order, until
// standard input ends; then exits the process with status 0.
[[noreturn]] void runServer();

}  // namespace orvik
