#pragma once
// The one writer of protocol lines on standard output.
#include <optional>
#include <string>

#include "platform/Geometry.h"
#include "support/Json.h"

namespace orvik {

using support::Json;

namespace Output {

// Serialises the dictionary compactly and writes it plus one newline with a
// single write. A dictionary that cannot be serialised (invalid UTF-8, a
// non-finite number) writes nothing and reports nothing.
void line(const Json& dictionary);

// The same line as text (with its newline), for a writer on the main thread
// that sends several whole lines at once; none when it cannot be serialised.
std::optional<std::string> text(const Json& dictionary);

// Whole lines to standard output in one write. With the reader gone (EPIPE)
// no reply can ever arrive: the process ends as at the end of input, with
// status 0.
void write(const std::string& lines);

// The line answering a request: the reply, or when the reply cannot be
// serialised the "bad_request" refusal, so that a request never goes
// unanswered and every later reply still answers its own request.
std::string reply(const Json& dictionary);

}  // namespace Output

// A rectangle as {"x", "y", "width", "height"}, normalised so that the size
// is never negative.
Json wireBounds(const platform::Rect& rect);

}  // namespace orvik
