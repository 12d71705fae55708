/*
 * Checks the Unicode helpers on UTF-8 strings. They cover counting and slicing by user-perceived
 * characters, lowercasing and case-insensitive comparison, NFC normalisation and canonical
 * comparison, validation, trimming, and removing diacritics. Where input holds invalid bytes, the
 * tests expect each byte to count as one character or to come out as U+FFFD.
 */
#include "support/Text.h"

#include <gtest/gtest.h>

namespace orvik::support {
namespace {

using namespace std::string_literals;

// Four emoji joined by U+200D zero-width joiners form one character.
const std::string familyEmoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// Two regional-indicator symbols form one flag, so two flags in a row count as two characters, not
// one or four.
const std::string flagFrance = "\U0001F1EB\U0001F1F7";
const std::string eAcuteDecomposed = "e\u0301";

TEST(Text, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    size_t count;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"h\u00e9", 2},
      {eAcuteDecomposed, 1},
      {"a\u0308\u0301b", 2},  // two combining marks stay with their base
      {familyEmoji, 1},
      {familyEmoji + "!", 2},
      {flagFrance + flagFrance, 2},
      {"\U0001F44D\U0001F3FD", 1},  // skin tone modifier
      {"\r\n", 1},
      {"\xFF\xFE", 2},  // each invalid byte is one character
      {"a\0b"s, 3},
      {"a\r\n\r\nb\n\r", 6},
      {"ab" + eAcuteDecomposed + "c", 4},  // a mark after ASCII joins it
      {"x" + familyEmoji + "y" + flagFrance + "z", 5},
      {"\r\n\u00e9\r\n", 3},
  };
  // CR LF is one character but LF CR is two, so "a\r\n\r\nb\n\r" gives a, CRLF, CRLF, b, LF, CR,
  // which is 6. An embedded NUL counts as one character.
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << testing::PrintToString(c.text);
}

TEST(Text, PrefixKeepsWholeCharacters) {
  struct Case {
    std::string text;
    size_t count;
    std::string prefix;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {"hi", 10, "hi"},
      {eAcuteDecomposed + "x", 1, eAcuteDecomposed},
      {familyEmoji + familyEmoji, 1, familyEmoji},
      {flagFrance + flagFrance + flagFrance, 2, flagFrance + flagFrance},
      {"a\xFF" "b", 2, "a\uFFFD"},
      {"abc", static_cast<size_t>(-1), "abc"},
      {"a\r\nb", 2, "a\r\n"},
      {"\r\n\r\n", 1, "\r\n"},
      {"ab" + eAcuteDecomposed + "c", 3, "ab" + eAcuteDecomposed},
      {"\r\n\u00e9\r\nx", 3, "\r\n\u00e9\r\n"},
  };
  // characterPrefix cuts only after whole characters. A count beyond the length, including
  // SIZE_MAX, returns the whole text, and an invalid byte in the kept part becomes U+FFFD.
  for (const auto& c : cases)
    EXPECT_EQ(characterPrefix(c.text, c.count), c.prefix) << testing::PrintToString(c.text) << " " << c.count;
}

TEST(Text, LowercasesAndComparesAcrossScripts) {
  // Latin-1, Greek and Cyrillic capitals all lower, and an invalid byte comes out as U+FFFD.
  EXPECT_EQ(lowercased("HeLLo \u00c9COLE \u0394\u03a3 \u0418\u0412\u0410\u041d"),
            "hello \u00e9cole \u03b4\u03c3 \u0438\u0432\u0430\u043d");
  EXPECT_EQ(lowercased("A\xFF"), "a\uFFFD");

  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"HTTP", "http", true},
      {"Stra\u00dfe", "STRASSE", true},
      {"\u00c9cole", "e\u0301cole", true},
      {"\u00c9cole", "ecole", false},
      {"abc", "abd", false},
      {"", "", true},
  };
  // The comparison folds case fully, so ß matches SS. It also normalises, so precomposed and
  // decomposed É match, but dropping the accent does not match.
  for (const auto& c : cases) EXPECT_EQ(caseInsensitiveEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Text, NormalisesToComposedForm) {
  EXPECT_EQ(nfc(eAcuteDecomposed), "\u00e9");
  EXPECT_EQ(nfc("\u00e9"), "\u00e9");
  EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));
  EXPECT_FALSE(canonicallyEqual("caf\u00e9", "cafe"));
  // An invalid byte becomes U+FFFD, while an embedded NUL passes through unchanged.
  EXPECT_EQ(nfc("x\xC0y"), "x\uFFFDy");
  EXPECT_EQ(nfc("a\0b"s), "a\0b"s);
}

TEST(Text, CanonicalComparisonsIgnoreTheNormalisationForm) {
  struct Case {
    std::string text, other;
    bool equal, startsWith, contains;
  } cases[] = {
      {"Caf\u00e9 Noir", "Cafe\u0301 Noir", true, true, true},
      {"Cafe\u0301 Noir", "Caf\u00e9", false, true, true},
      {"Caf\u00e9 Noir", "e\u0301 N", false, false, true},
      {"Caf\u00e9", "Cafe", false, false, false},  // "e" is not the first half of "é"
      {"Caf\u00e9", "caf\u00e9", false, false, false},
      {"Ready", "Re", false, true, true},
      {"Ready", "dy", false, false, true},
      {"", "", true, true, true},
  };
  // All three checks run on each pair. Every row with equal true also has startsWith and contains
  // true, and the row differing only in case shows the checks are case-sensitive.
  for (const auto& c : cases) {
    EXPECT_EQ(canonicallyEqual(c.text, c.other), c.equal) << c.text << " / " << c.other;
    EXPECT_EQ(canonicallyStartsWith(c.text, c.other), c.startsWith) << c.text << " / " << c.other;
    EXPECT_EQ(canonicallyContains(c.text, c.other), c.contains) << c.text << " / " << c.other;
  }
}

TEST(Text, ValidatesUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\u00e9\u20ac\U0001F600", true},
      {"\0"s, true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Text, TrimsSpaceSeparatorsAndTabsOnly) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\u00a0a\u3000\u2003", "a"},
      {"\na\n", "\na\n"},
      {" \r\n x", "\r\n x"},
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\uFFFD"},
  };
  // Only space separators and tabs are trimmed from the ends, including no-break, ideographic and
  // em spaces. Trimming stops at CR or LF, and an invalid byte in what remains becomes U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(trimmedSpacesAndTabs(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(Text, RemovesDiacritics) {
  struct Case {
    std::string text, plain;
  } cases[] = {
      {"Cr\u00e8me br\u00fbl\u00e9e", "Creme brulee"},
      {"e\u0301", "e"},
      {"\u00c5ngstr\u00f6m", "Angstrom"},
      {"\u0939\u093f\u0928\u094d\u0926\u0940", "\u0939\u093f\u0928\u0926\u0940"},  // Mc vowel signs stay, Mn virama goes
      {"plain", "plain"},
      {"\xFF", "\uFFFD"},
  };
  // Precomposed letters such as è, û, é and Å lose their accents the same way as the decomposed e
  // plus U+0301.
  for (const auto& c : cases) EXPECT_EQ(removingDiacritics(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace orvik::support
