#include "helper/contacts/ContactsBook.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "helper/protocol/Refusal.h"
#include "platform/Platform.h"
#include "support/NumberCharacters.h"
#include "support/Semaphore.h"

namespace orvik::ContactsBook {
namespace {

using platform::ContactKey;
using platform::ContactsAuthorization;
using platform::ContactsStore;

const std::vector<ContactKey>& keysToFetch() {
  static const std::vector<ContactKey> keys = {ContactKey::givenName, ContactKey::familyName,
                                               ContactKey::organizationName, ContactKey::phoneNumbers,
                                               ContactKey::emailAddresses};
  return keys;
}

bool granted(ContactsStore& store) { return statusWord(store.authorizationStatus()) == "granted"; }

// A failed fetch is no match.
std::vector<platform::Contact> fetch(ContactsStore& store, const platform::ContactPredicate& predicate) {
  auto result = store.unifiedContacts(predicate, keysToFetch());
  if (result.error) return {};
  return std::move(result.contacts);
}

}  // namespace

std::string statusWord(ContactsAuthorization status) {
  switch (status) {
    case ContactsAuthorization::notDetermined:
      return "not_asked";
    case ContactsAuthorization::restricted:
      return "restricted";
    case ContactsAuthorization::denied:
      return "denied";
    default:
      return "granted";
  }
}

std::optional<std::string> nameOf(const platform::Contact& contact) {
  std::string name = contact.givenName;
  if (!contact.familyName.empty()) name += (name.empty() ? "" : " ") + contact.familyName;
  if (!name.empty()) return name;
  if (!contact.organizationName.empty()) return contact.organizationName;
  return std::nullopt;
}

Json described(const platform::Contact& contact) {
  auto& store = platform::get<ContactsStore>();
  Json phones = Json::array();
  for (const auto& phone : contact.phoneNumbers) {
    Json entry{{"number", phone.value}};
    if (phone.label) entry["label"] = store.localizedLabel(*phone.label);
    phones.push_back(std::move(entry));
  }
  Json emails = Json::array();
  for (const auto& email : contact.emailAddresses) emails.push_back(email.value);
  Json description{{"name", nameOf(contact).value_or("")}, {"phones", phones}, {"emails", emails}};
  if (!contact.organizationName.empty()) description["organization"] = contact.organizationName;
  return description;
}

std::vector<platform::ContactPredicate> predicates(const std::string& query) {
  std::vector<platform::ContactPredicate> out{platform::ContactPredicate::matchingName(query)};
  if (query.find('@') != std::string::npos) out.push_back(platform::ContactPredicate::matchingEmailAddress(query));
  if (support::numberCharacterCount(query) > 6) out.push_back(platform::ContactPredicate::matchingPhoneNumber(query));
  return out;
}

Json access(bool request, std::chrono::nanoseconds wait) {
  auto& store = platform::get<ContactsStore>();
  if (request && store.authorizationStatus() == ContactsAuthorization::notDetermined) {
    // Shared with the completion, which may arrive after we stopped waiting.
    auto answered = std::make_shared<support::Semaphore>();
    store.requestAccess([answered](bool, std::optional<platform::ContactsError>) { answered->signal(); });
    answered->waitFor(wait);
  }
  return Json{{"ok", true}, {"access", statusWord(store.authorizationStatus())}};
}

Json find(const std::string& query, int limit) {
  auto& store = platform::get<ContactsStore>();
  if (!granted(store)) throw Refusal{"contacts_denied"};
  std::vector<platform::Contact> found;
  std::unordered_set<std::string> seen;
  for (const auto& predicate : predicates(query)) {
    for (auto& contact : fetch(store, predicate)) {
      if (seen.insert(contact.identifier).second) found.push_back(std::move(contact));
    }
  }
  Json contacts = Json::array();
  for (size_t i = 0; i < found.size() && i < static_cast<size_t>(std::max(limit, 0)); ++i) {
    contacts.push_back(described(found[i]));
  }
  return Json{{"ok", true}, {"contacts", contacts}, {"total", found.size()}};
}

Json resolve(const std::vector<std::string>& handles) {
  auto& store = platform::get<ContactsStore>();
  if (!granted(store)) throw Refusal{"contacts_denied"};
  Json names = Json::object();
  for (size_t i = 0; i < handles.size() && i < kResolveHandleLimit; ++i) {
    const auto& handle = handles[i];
    auto predicate = handle.find('@') != std::string::npos ? platform::ContactPredicate::matchingEmailAddress(handle)
                                                            : platform::ContactPredicate::matchingPhoneNumber(handle);
    auto contacts = fetch(store, predicate);
    if (contacts.empty()) continue;
    if (auto name = nameOf(contacts.front())) names[handle] = *name;
  }
  return Json{{"ok", true}, {"names", names}};
}

}  // namespace orvik::ContactsBook
