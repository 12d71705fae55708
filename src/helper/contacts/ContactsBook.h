#pragma once
// The user's address book for the assistant: access status and request,
// free-text search, and resolving phone numbers and e-mail addresses to
// display names. Each operation returns its reply object:
//   access:  {"ok": true, "access": "not_asked" | "restricted" | "denied" | "granted"}
//   find:    {"ok": true, "contacts": [description…], "total": n}
//   resolve: {"ok": true, "names": {handle: name…}}
// Without access, find and resolve refuse with "contacts_denied".
// Runs synchronously on the calling thread.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ContactsStore.h"

namespace orvik::ContactsBook {

using Json = nlohmann::json;

inline constexpr std::chrono::seconds kAccessRequestWait{120};
inline constexpr size_t kResolveHandleLimit = 200;

// With `request` and a status not yet determined, asks the user and waits
// for the answer for at most `wait`; then reports the status as it is.
Json access(bool request, std::chrono::nanoseconds wait = kAccessRequestWait);
Json find(const std::string& query, int limit);
Json resolve(const std::vector<std::string>& handles);

// The pieces, for the router and tests.
std::string statusWord(platform::ContactsAuthorization status);
// Given and family name joined by a space, else the organisation, else none.
std::optional<std::string> nameOf(const platform::Contact& contact);
Json described(const platform::Contact& contact);
// Name; then e-mail when the query holds "@"; then phone when it holds more
// than six number characters.
std::vector<platform::ContactPredicate> predicates(const std::string& query);

}  // namespace orvik::ContactsBook
