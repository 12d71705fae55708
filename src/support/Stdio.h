#pragma once
// Whole-line writes to the standard streams: one write call per line, so that
// lines from different threads never interleave. Errors (a reader that has
// gone away) are ignored.
#include <string_view>

namespace orvik::support {

// All of `bytes` to a descriptor, finishing short writes.
void writeAll(int fd, std::string_view bytes);

void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

}  // namespace orvik::support
