// The simulated address book's matching rules, which the contacts tests and
// the sim documentation rely on.
#include <gtest/gtest.h>

#include "platform/shared/ContactMatching.h"

namespace orvik::test {
namespace {

// A contact whose names carry accents, a hyphen and non-ASCII letters, with one labeled and one
// unlabeled phone number in different national formats and a mixed-case email, so each rule below
// has something to catch.
platform::Contact person() {
  platform::Contact contact;
  contact.identifier = "x";
  contact.givenName = "José María";
  contact.familyName = "Müller-Ortiz";
  contact.organizationName = "Ærø Consulting";
  contact.phoneNumbers = {{"_$!<Mobile>!$_", "+1 (415) 555-0132"}, {std::nullopt, "020 7946 0000"}};
  contact.emailAddresses = {{std::nullopt, "Jose.Muller@Example.org"}};
  return contact;
}

TEST(ContactMatchingTest, NamesMatchByWordPrefixesWithoutCaseOrAccents) {
  struct Case {
    const char* query;
    bool matches;
  };
  // Every query word must be a prefix of some word in the given, family or organization name,
  // after case and accent folding. Extra whitespace is ignored, and a blank query matches nothing.
  // "ose" fails because matching starts only at word beginnings, and "jose smith" fails because
  // every word must match.
  const Case cases[] = {
      {"jose", true},     {"JOSÉ", true},         {"mar", true},         {"maria muller", true},
      {"müller", true},   {"muller-o", true},     {"ærø", true},         {"consult", true},
      {"  jo  ma ", true}, {"ose", false},        {"jose smith", false}, {"", false},
      {"   ", false},     {"ortiz", false},  // the hyphenated family name is one word
  };
  for (const auto& c : cases) EXPECT_EQ(platform::matchesName(person(), c.query), c.matches) << c.query;
}

TEST(ContactMatchingTest, EmailAddressesMatchWholeWithoutCase) {
  EXPECT_TRUE(platform::matchesEmailAddress(person(), "jose.muller@example.org"));
  EXPECT_TRUE(platform::matchesEmailAddress(person(), "JOSE.MULLER@EXAMPLE.ORG"));
  // The whole address must match: a shortened domain or a suffix of the local part does not, and
  // an empty query never matches.
  EXPECT_FALSE(platform::matchesEmailAddress(person(), "jose.muller@example"));
  EXPECT_FALSE(platform::matchesEmailAddress(person(), "muller@example.org"));
  EXPECT_FALSE(platform::matchesEmailAddress(person(), ""));
}

TEST(ContactMatchingTest, PhoneNumbersMatchByDigitsToleratingCountryCodeAndFormatting) {
  struct Case {
    const char* a;
    const char* b;
    bool matches;
  };
  // Only digits count, and at least seven trailing digits must agree. A leading country code or
  // trunk zero is tolerated, and full-width digits count as digits. Strings with no digits never
  // match, not even each other.
  const Case cases[] = {
      {"+1 (415) 555-0132", "4155550132", true},
      {"+1 (415) 555-0132", "1-415-555-0132", true},
      {"+1 (415) 555-0132", "555-0132", true},        // seven trailing digits
      {"+1 (415) 555-0132", "55-0132", false},        // six are too few to tell numbers apart
      {"020 7946 0000", "+44 20 7946 0000", true},    // trunk zero against country code
      {"020 7946 0000", "0044 20 7946 0000", true},
      {"+1 (415) 555-0132", "+1 (415) 555-0133", false},
      {"４１５５５５０１３２", "415 555 0132", true},  // full-width digits
      {"", "", false},
      {"abc", "abc", false},
  };
  // Each pair is checked both ways, so matching must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::phoneNumbersMatch(c.a, c.b), c.matches) << c.a << " / " << c.b;
    EXPECT_EQ(platform::phoneNumbersMatch(c.b, c.a), c.matches) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace orvik::test
