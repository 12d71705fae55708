#include "support/LineReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvik::support {

bool LineReader::next(std::string& line) {
  size_t searchFrom = start_;
  for (;;) {
    auto* begin = buffer_.data() + searchFrom;
    auto* found = static_cast<const char*>(std::memchr(begin, '\n', buffer_.size() - searchFrom));
    if (found) {
      size_t end = static_cast<size_t>(found - buffer_.data());
      size_t length = end - start_;
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      line.assign(buffer_, start_, length);
      start_ = end + 1;
      return true;
    }
    if (eof_) {
      if (start_ >= buffer_.size()) return false;
      line.assign(buffer_, start_, std::string::npos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = buffer_.size();
      return true;
    }
    // Drop what was consumed before growing the buffer.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    searchFrom = buffer_.size();
    size_t old = buffer_.size();
    buffer_.resize(old + 65536);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + old, 65536);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) eof_ = true;
  }
}

}  // namespace orvik::support
