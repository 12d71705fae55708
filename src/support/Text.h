#pragma once
// Unicode text helpers over UTF-8. A "character" is a user-perceived
// character (extended grapheme cluster). Every function tolerates invalid
// UTF-8: each bad byte counts as one U+FFFD, and text returned is always valid
// UTF-8 (bad bytes come back as U+FFFD).
#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::support {

size_t characterCount(std::string_view utf8);
// The first `count` characters (all of them when there are fewer).
std::string characterPrefix(std::string_view utf8, size_t count);

// Unicode simple lower-case mapping, one code point at a time.
std::string lowercased(std::string_view utf8);
// Equal after full case folding and canonical composition ("Straße" equals
// "STRASSE", "é" equals "e" + U+0301 in any case).
bool caseInsensitiveEqual(std::string_view a, std::string_view b);

std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);

// Text a user sees (names, titles, values, labels) compares by canonical
// equivalence: "é" equals "e" + U+0301. The forms compare the composed (NFC)
// texts; tokens and identifiers compare byte for byte instead.
bool canonicallyEqual(std::string_view a, std::string_view b);
bool canonicallyStartsWith(std::string_view text, std::string_view prefix);
bool canonicallyContains(std::string_view text, std::string_view part);

bool isValidUtf8(std::string_view bytes);

// Strips leading and trailing space separators (Unicode Zs, which includes
// U+00A0 and U+3000) and tabs; line breaks stay.
std::string trimmedSpacesAndTabs(std::string_view utf8);

// Decomposes, drops non-spacing marks (Mn), recomposes: "Crème" -> "Creme".
std::string removingDiacritics(std::string_view utf8);

}  // namespace orvik::support
