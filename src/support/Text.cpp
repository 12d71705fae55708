/*
 * Implements the Unicode helpers on utf8proc by decoding UTF-8 into a vector of code points,
 * working on those, and encoding back. Invalid input is first repaired by decode, which turns each
 * bad byte into U+FFFD, so every utf8proc call sees valid text. Normalization and case folding go
 * through mapped, character boundaries through characterStarts, and several functions take an
 * ASCII shortcut that skips decoding when all inputs are plain ASCII.
 */
#include "support/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvik::support {
namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

// Decodes, turning each byte that does not start a valid sequence into U+FFFD.
std::vector<utf8proc_int32_t> decode(std::string_view utf8) {
  std::vector<utf8proc_int32_t> codePoints;
  // A code point takes at least one byte, so the byte count bounds the result.
  codePoints.reserve(utf8.size());
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  size_t at = 0;
  while (at < utf8.size()) {
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(utf8.size() - at), &codePoint);
    // Only one byte is skipped on failure, so each bad byte yields its own U+FFFD: E2 82 41
    // decodes as U+FFFD, U+FFFD, 'A'.
    if (length <= 0 || !utf8proc_codepoint_valid(codePoint)) {
      codePoints.push_back(replacementCharacter);
      at += 1;
    } else {
      codePoints.push_back(codePoint);
      at += static_cast<size_t>(length);
    }
  }
  return codePoints;
}

void append(std::string& out, utf8proc_int32_t codePoint) {
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t length = utf8proc_encode_char(codePoint, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string encode(const std::vector<utf8proc_int32_t>& codePoints, size_t begin, size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) append(out, codePoints[i]);
  return out;
}

std::string sanitized(std::string_view utf8) {
  // Valid input is returned as is, skipping the decode and re-encode round trip.
  if (isValidUtf8(utf8)) return std::string(utf8);
  auto codePoints = decode(utf8);
  return encode(codePoints, 0, codePoints.size());
}

// utf8proc_map on valid UTF-8 (NUL bytes included: the length is explicit).
std::string mapped(std::string_view utf8, int options) {
  std::string valid = sanitized(utf8);
  utf8proc_uint8_t* result = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &result,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
  if (length < 0) return valid;  // only on allocation failure, input is valid
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
  // utf8proc_map allocates the result with malloc, so it is released with free once copied.
  std::free(result);
  return out;
}

// ASCII is its own composed form, so most comparisons need no mapping, and
// it breaks into characters everywhere but between CR and LF.
bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Index of the code point that starts each character, plus the end.
std::vector<size_t> characterStarts(const std::vector<utf8proc_int32_t>& codePoints, size_t limit) {
  std::vector<size_t> starts;
  utf8proc_int32_t state = 0;
  for (size_t i = 0; i < codePoints.size(); ++i) {
    bool starting = i == 0;
    if (!starting && codePoints[i - 1] < 0x80 && codePoints[i] < 0x80) {
      // Nothing before an ASCII pair bears on what follows it: a fresh
      // state reads the next pair from its first code point alone.
      starting = !(codePoints[i - 1] == '\r' && codePoints[i] == '\n');
      state = 0;
    } else if (!starting) {
      starting = utf8proc_grapheme_break_stateful(codePoints[i - 1], codePoints[i], &state);
    }
    if (starting) {
      // Stopping at limit keeps at most limit starts; characterPrefix asks for one more than it
      // keeps, to learn where its prefix ends.
      if (starts.size() == limit) break;
      starts.push_back(i);
    }
  }
  return starts;
}

// Where the `count`th ASCII character ends (CR LF is one character).
size_t asciiPrefixEnd(std::string_view text, size_t count) {
  size_t at = 0;
  // CR LF counts as one: for "a\r\nb" and count 2, 'a' moves at to 1 and the pair moves it to 3,
  // giving "a\r\n".
  for (size_t n = 0; n < count && at < text.size(); ++n) at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  return at;
}

bool isSpaceOrTab(utf8proc_int32_t codePoint) {
  // Tab is category Cc, not Zs, so it is tested separately.
  return codePoint == '\t' || utf8proc_category(codePoint) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

size_t characterCount(std::string_view utf8) {
  if (isAscii(utf8)) {
    size_t pairs = 0;
    // Each CR LF pair is one character, so it takes one off the byte count: "a\r\nb" has 4 bytes
    // and 3 characters.
    for (size_t at = utf8.find("\r\n"); at != std::string_view::npos; at = utf8.find("\r\n", at + 2)) ++pairs;
    return utf8.size() - pairs;
  }
  // size_t(-1) acts as no limit.
  return characterStarts(decode(utf8), static_cast<size_t>(-1)).size();
}

std::string characterPrefix(std::string_view utf8, size_t count) {
  if (isAscii(utf8)) return std::string(utf8.substr(0, asciiPrefixEnd(utf8, count)));
  auto codePoints = decode(utf8);
  // One start beyond the prefix marks where it ends.
  auto starts = characterStarts(codePoints, count == static_cast<size_t>(-1) ? count : count + 1);
  size_t end = starts.size() > count ? starts[count] : codePoints.size();
  return encode(codePoints, 0, end);
}

std::string lowercased(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (utf8proc_int32_t codePoint : decode(utf8)) append(out, utf8proc_tolower(codePoint));
  return out;
}

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
  constexpr int options = UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD;
  return mapped(a, options) == mapped(b, options);
}

std::string nfc(std::string_view utf8) { return mapped(utf8, UTF8PROC_COMPOSE); }

std::string nfd(std::string_view utf8) { return mapped(utf8, UTF8PROC_DECOMPOSE); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // NFC leaves ASCII unchanged, so two different ASCII strings cannot become equal.
  if (isAscii(a) && isAscii(b)) return false;
  return nfc(a) == nfc(b);
}

bool canonicallyStartsWith(std::string_view text, std::string_view prefix) {
  if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
  // Comparing composed forms means "e" is not a prefix of e + U+0301, which composes to the single
  // code point é.
  return std::string_view(nfc(text)).starts_with(nfc(prefix));
}

bool canonicallyContains(std::string_view text, std::string_view part) {
  if (isAscii(text) && isAscii(part)) return text.find(part) != std::string_view::npos;
  return nfc(text).find(nfc(part)) != std::string::npos;
}

bool isValidUtf8(std::string_view bytes) {
  auto data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    if (data[at] < 0x80) {
      ++at;
      continue;
    }
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(data + at, static_cast<utf8proc_ssize_t>(bytes.size() - at), &codePoint);
    if (length <= 0 || !utf8proc_codepoint_valid(codePoint)) return false;
    at += static_cast<size_t>(length);
  }
  return true;
}

std::string trimmedSpacesAndTabs(std::string_view utf8) {
  auto codePoints = decode(utf8);
  size_t begin = 0;
  size_t end = codePoints.size();
  while (begin < end && isSpaceOrTab(codePoints[begin])) ++begin;
  while (end > begin && isSpaceOrTab(codePoints[end - 1])) --end;
  return encode(codePoints, begin, end);
}

std::string removingDiacritics(std::string_view utf8) {
  // Decomposition splits a letter like è into e and U+0300; U+0300 is Mn and is dropped, and nfc
  // then recomposes what remains.
  std::string decomposed = mapped(utf8, UTF8PROC_DECOMPOSE);
  std::string kept;
  kept.reserve(decomposed.size());
  for (utf8proc_int32_t codePoint : decode(decomposed))
    if (utf8proc_category(codePoint) != UTF8PROC_CATEGORY_MN) append(kept, codePoint);
  return nfc(kept);
}

}  // namespace orvik::support
