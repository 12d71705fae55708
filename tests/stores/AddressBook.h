#pragma once
// The stores desktop's default Evolution Data Server address book, filled
// from vCards. Filling is idempotent (cards replace those with their UID), so
// every test program can fill it before it looks.
#include <string>
#include <vector>

namespace orvik::test {

// Adds (or replaces) the cards; failures are test failures.
void fillAddressBook(const std::vector<std::string>& cards);

// The people the store tests look for.
const std::vector<std::string>& peopleCards();

}  // namespace orvik::test
