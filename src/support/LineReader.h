#pragma once
// Blocking line reader over a file descriptor. A line ends at "\n"; a "\r"
// right before it is removed too; a final line without "\n" is still
// delivered. Lines hold any bytes (NUL included) and may be of any length up
// to the reader's limit; a longer line is read through and dropped without
// being held, and reported as overlong.
#include <cstddef>
#include <limits>
#include <string>

namespace orvik::support {

class LineReader {
 public:
  explicit LineReader(int fd, size_t maxLineBytes = std::numeric_limits<size_t>::max())
      : fd_(fd), maxLineBytes_(maxLineBytes) {}
  // The next line without its line break; false at end of input. A line
  // beyond the limit comes back empty with overlong() true.
  bool next(std::string& line);
  // Whether the line next() returned last was beyond the limit.
  bool overlong() const { return overlong_; }

 private:
  // Reads more input into the buffer; false at end of input.
  bool fill();

  int fd_;
  size_t maxLineBytes_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
  bool overlong_ = false;
};

}  // namespace orvik::support
