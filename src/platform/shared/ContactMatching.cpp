/*
 * Decides whether a contact matches a name, e-mail or phone predicate by normalising both sides
 * with utf8proc and comparing them. Names are folded by foldedForMatching, split into words and
 * matched by prefix. E-mail addresses are composed and case-folded but keep their marks and
 * compatibility forms. Phone numbers are reduced to digits by digitsOf and compared whole or by
 * suffix, and matches dispatches on the predicate's kind.
 */
#include "platform/shared/ContactMatching.h"

#include <cstdlib>
#include <vector>

#include <utf8proc.h>

namespace orvik::platform {
namespace {

// Returns utf8proc_map's output copied into a std::string; the buffer utf8proc allocates for it is
// released with free.
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  std::string source(text);
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(source.c_str()),
                             static_cast<utf8proc_ssize_t>(source.size()), &out,
                             static_cast<utf8proc_option_t>(options));
  if (length < 0) return source;  // invalid UTF-8 is compared as it is
  std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  std::free(out);
  return result;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // Folded text is NFKC; the white space we split at is ASCII after folding
  // (no-break and other spaces become U+0020 under compatibility mapping).
  for (char c : text) {
    // Only these six ASCII bytes split words. Bytes of multi-byte UTF-8 characters are all 0x80 or
    // above, so a word never breaks inside a character, and runs of white space yield no empty
    // words.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string digitsOf(std::string_view number) {
  std::string digits;
  for (char c : mapped(number, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT)) {
    // Zeros are skipped only until the first other digit: "+49 (0)30 1234567" gives "490301234567"
    // and "030 1234567" gives "301234567".
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  return digits;
}

}  // namespace

std::string foldedForMatching(std::string_view text) {
  return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
}

bool matchesName(const Contact& contact, std::string_view query) {
  auto wanted = words(foldedForMatching(query));
  // An empty query, or one of white space alone, matches no contact.
  if (wanted.empty()) return false;
  std::vector<std::string> have;
  for (const auto* part : {&contact.givenName, &contact.familyName, &contact.organizationName}) {
    for (auto& word : words(foldedForMatching(*part))) have.push_back(std::move(word));
  }
  // Query words do not use up contact words, so "jo jo" matches a contact whose only name is
  // "José".
  for (const auto& prefix : wanted) {
    bool found = false;
    for (const auto& word : have) {
      if (word.compare(0, prefix.size(), prefix) == 0) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool matchesEmailAddress(const Contact& contact, std::string_view address) {
  auto wanted = mapped(address, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
  // An empty address matches nothing, even a contact that holds an empty address.
  if (wanted.empty()) return false;
  for (const auto& email : contact.emailAddresses) {
    if (mapped(email.value, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD) == wanted) return true;
  }
  return false;
}

bool phoneNumbersMatch(std::string_view a, std::string_view b) {
  auto first = digitsOf(a);
  auto second = digitsOf(b);
  if (first.empty() || second.empty()) return false;
  if (first == second) return true;
  const auto& shorter = first.size() < second.size() ? first : second;
  const auto& longer = first.size() < second.size() ? second : first;
  // The suffix test needs at least 7 digits in the shorter number. "301234567" (9 digits) ends
  // "490301234567", so the two numbers above match; "1234" against "991234" does not.
  return shorter.size() >= 7 && longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
}

bool matchesPhoneNumber(const Contact& contact, std::string_view number) {
  for (const auto& phone : contact.phoneNumbers) {
    if (phoneNumbersMatch(phone.value, number)) return true;
  }
  return false;
}

bool matches(const Contact& contact, const ContactPredicate& predicate) {
  switch (predicate.kind) {
    case ContactPredicate::Kind::name:
      return matchesName(contact, predicate.text);
    case ContactPredicate::Kind::emailAddress:
      return matchesEmailAddress(contact, predicate.text);
    case ContactPredicate::Kind::phoneNumber:
      return matchesPhoneNumber(contact, predicate.text);
  }
  // Reached only for a kind outside the three enumerators.
  return false;
}

}  // namespace orvik::platform
