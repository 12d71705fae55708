#pragma once
// The one writer of protocol lines on standard output.
#include "platform/Geometry.h"
#include "support/Json.h"

namespace orvik {

using support::Json;

namespace Output {

// Serialises the dictionary compactly and writes it plus one newline with a
// single write. A dictionary that cannot be serialised (invalid UTF-8, a
// non-finite number) writes nothing and reports nothing.
void line(const Json& dictionary);

}  // namespace Output

// A rectangle as {"x", "y", "width", "height"}, normalised so that the size
// is never negative.
Json wireBounds(const platform::Rect& rect);

}  // namespace orvik
