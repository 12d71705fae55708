#pragma once
// The router's side of "contacts-access", "contacts-find" and
// "contacts-resolve": read and check the request's fields, then call the
// address book. Each takes the whole request object and returns the reply;
// a missing or malformed field throws Refusal{"bad_request"}.
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "helper/contacts/ContactsBook.h"

namespace orvik::ContactsCommands {

using Json = nlohmann::json;

inline constexpr int kDefaultLimit = 10;
inline constexpr int kMaximumLimit = 100;

// "request": optional, default false; true/false, or the numbers 0 and 1.
Json access(const Json& request, std::chrono::nanoseconds wait = ContactsBook::kAccessRequestWait);
// "query": string, trimmed of spaces and tabs, non-empty; "limit": optional.
Json find(const Json& request);
// "handles": array of strings, required.
Json resolve(const Json& request);

// The field readings on their own.
std::optional<bool> requestFlag(const Json& request);
// 10 unless "limit" is a number with an exact integer value, which is clamped
// to 1…100.
int limit(const Json& request);

}  // namespace orvik::ContactsCommands
