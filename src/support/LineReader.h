#pragma once
// Blocking line reader over a file descriptor. A line ends at "\n"; a "\r"
// right before it is removed too; a final line without "\n" is still
// delivered. Lines may be of any length and hold any bytes (NUL included).
#include <string>

namespace orvik::support {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line break; false at end of input.
  bool next(std::string& line);

 private:
  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace orvik::support
