#include "support/LineReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik::support {
namespace {

constexpr size_t kChunk = 65536;

}  // namespace

bool LineReader::fill() {
  // Drop what was consumed before growing the buffer.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, kChunk);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n <= 0) eof_ = true;
  return n > 0;
}

bool LineReader::next(std::string& line) {
  overlong_ = false;
  size_t searchFrom = start_;
  for (;;) {
    auto* begin = buffer_.data() + searchFrom;
    auto* found = static_cast<const char*>(std::memchr(begin, '\n', buffer_.size() - searchFrom));
    size_t end = found ? static_cast<size_t>(found - buffer_.data()) : buffer_.size();
    size_t length = end - start_;
    if (length > 0 && buffer_[end - 1] == '\r') --length;
    // Without its end in sight, the line holds at least all but its last
    // byte (which may be a "\r" that goes with the line break).
    size_t atLeast = found ? length : (length > 0 ? end - start_ - 1 : 0);
    if (atLeast > maxLineBytes_) {
      // Read through to the end of the line, holding none of it.
      overlong_ = true;
      line.clear();
      while (!found) {
        buffer_.clear();
        start_ = 0;
        if (!fill()) return true;
        found = static_cast<const char*>(std::memchr(buffer_.data(), '\n', buffer_.size()));
      }
      start_ = static_cast<size_t>(found - buffer_.data()) + 1;
      return true;
    }
    if (found) {
      line.assign(buffer_, start_, length);
      start_ = end + 1;
      return true;
    }
    if (eof_) {
      if (start_ >= buffer_.size()) return false;
      line.assign(buffer_, start_, length);
      start_ = buffer_.size();
      return true;
    }
    size_t consumed = start_;
    fill();
    searchFrom = end - consumed;
  }
}

}  // namespace orvik::support
