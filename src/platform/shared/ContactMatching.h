#pragma once
// How our address books decide that a contact matches a predicate: the
// simulated store uses these rules alone; the Linux desktop's store keeps, of
// what its data server's coarse query returns, the contacts that pass them.
//
// Name: every word of the query (split at white space) is a prefix of some
// word of the contact's given, family or organisation name, compared without
// case and diacritics ("jo mü" matches "José Müller"). A query with no words
// matches nothing.
// E-mail: the whole address equals one of the contact's addresses, without
// case.
// Phone: both numbers reduced to their digits (leading zeros dropped) are
// equal, or the shorter one, of at least 7 digits, ends the longer one; so a
// country code, a trunk zero, spaces, dashes and parentheses do not matter.
#include <string>
#include <string_view>

#include "platform/ContactsStore.h"

namespace orvik::platform {

// Case- and diacritic-free form of a text (also folds compatibility forms).
std::string foldedForMatching(std::string_view text);

bool matchesName(const Contact& contact, std::string_view query);
bool matchesEmailAddress(const Contact& contact, std::string_view address);
bool matchesPhoneNumber(const Contact& contact, std::string_view number);
bool phoneNumbersMatch(std::string_view a, std::string_view b);

bool matches(const Contact& contact, const ContactPredicate& predicate);

}  // namespace orvik::platform
