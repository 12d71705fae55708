#pragma once
// JSON for the wire: parsing and writing that never throw and are safe on
// hostile input.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvik::support {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects parseJson accepts.
inline constexpr size_t maxJsonDepth = 512;
// Most arrays, objects and members (array elements and object entries)
// parseJson accepts in one text: a parsed value takes some forty times the
// room of its text "{}", so this bounds what a line can cost.
inline constexpr size_t maxJsonValues = 1'000'000;

// nullopt for anything that is not one complete JSON text in valid UTF-8, or
// that nests deeper than maxJsonDepth or holds more than maxJsonValues
// (checked by a linear scan before any parsing, so a line of a million '['
// is refused cheaply).
std::optional<Json> parseJson(std::string_view text);

// Compact form, no added whitespace, non-ASCII written as UTF-8. nullopt when
// a string holds invalid UTF-8 or a number is not finite (JSON has no form for
// NaN or infinity).
std::optional<std::string> dumpCompact(const Json& value);

}  // namespace orvik::support
