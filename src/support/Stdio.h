#pragma once
// Whole-line writes to the standard streams: one write call per line, so that
// lines from different threads never interleave. A failed write (a reader
// that has gone away: EPIPE, SIGPIPE being ignored) returns false with errno
// set; callers that have nobody else to tell ignore it.
#include <string_view>

namespace orvik::support {

// All of `bytes` to a descriptor, finishing short writes.
bool writeAll(int fd, std::string_view bytes);

bool writeStdout(std::string_view bytes);
bool writeStderr(std::string_view bytes);

}  // namespace orvik::support
