#include "platform/linux/stores/EdsContactsStore.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <libebook/libebook.h>

#include "platform/linux/stores/SessionBusNames.h"
#include "platform/shared/ContactMatching.h"

namespace orvik::linux_stores {
namespace {

using platform::Contact;
using platform::ContactPredicate;
using platform::LabeledValue;

// Not waiting for a book to call itself online: a lookup answers from what
// the book holds now (a remote book: its local copy), instead of stalling
// while the session's network state settles.
// The source registry's bus name, before its interface version.
constexpr const char* kRegistryService = "org.gnome.evolution.dataserver.Sources";
constexpr guint32 kDoNotWait = static_cast<guint32>(-1);  // the library's "no wait"

// vCard TYPE values that only say what kind of entry it is, not which one.
bool isKindOnly(const std::string& type) {
  static const char* const kinds[] = {"VOICE", "INTERNET", "PREF", "X400", "MSG", "X-EVOLUTION-UI-SLOT"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* kind) { return type == kind; });
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The entry's raw label: its first TYPE value that names a place or a device
// ("CELL", "HOME", "WORK", "FAX"…), none for a bare entry.
std::optional<std::string> labelOf(EVCardAttribute* attribute) {
  for (GList* type = e_vcard_attribute_get_param(attribute, EVC_TYPE); type != nullptr; type = type->next) {
    std::string value = upper(static_cast<const char*>(type->data));
    if (!value.empty() && !isKindOnly(value)) return value;
  }
  return std::nullopt;
}

std::vector<LabeledValue> labeledValues(EContact* contact, EContactField field) {
  std::vector<LabeledValue> out;
  GList* attributes = e_contact_get_attributes(contact, field);
  for (GList* item = attributes; item != nullptr; item = item->next) {
    auto* attribute = static_cast<EVCardAttribute*>(item->data);
    gchar* value = e_vcard_attribute_get_value(attribute);
    if (value != nullptr && value[0] != '\0') out.push_back({labelOf(attribute), value});
    g_free(value);
  }
  g_list_free_full(attributes, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
  return out;
}

std::string text(EContact* contact, EContactField field) {
  const auto* value = static_cast<const char*>(e_contact_get_const(contact, field));
  return value != nullptr ? value : "";
}

Contact converted(const std::string& book, EContact* contact) {
  Contact out;
  out.identifier = book + "/" + text(contact, E_CONTACT_UID);
  out.givenName = text(contact, E_CONTACT_GIVEN_NAME);
  out.familyName = text(contact, E_CONTACT_FAMILY_NAME);
  out.organizationName = text(contact, E_CONTACT_ORG);
  out.phoneNumbers = labeledValues(contact, E_CONTACT_TEL);
  out.emailAddresses = labeledValues(contact, E_CONTACT_EMAIL);
  return out;
}

std::vector<std::string> wordsOf(const std::string& query) {
  std::vector<std::string> words;
  std::string current;
  for (char c : query) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

EBookQuery* anyNameContains(const std::string& word) {
  EBookQuery* fields[] = {
      e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
      e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
      e_book_query_field_test(E_CONTACT_ORG, E_BOOK_QUERY_CONTAINS, word.c_str()),
  };
  return e_book_query_or(3, fields, TRUE);
}

// The data server's coarse query, a superset of what the matching rules keep;
// none when nothing can match.
std::optional<std::string> coarseQuery(const ContactPredicate& predicate) {
  EBookQuery* query = nullptr;
  switch (predicate.kind) {
    case ContactPredicate::Kind::name: {
      // Every query word contained in some name field; folded matching (case,
      // diacritics) is the data server's own for "contains".
      auto words = wordsOf(predicate.text);
      if (words.empty()) return std::nullopt;
      std::vector<EBookQuery*> parts;
      for (const auto& word : words) parts.push_back(anyNameContains(word));
      query = e_book_query_and(static_cast<gint>(parts.size()), parts.data(), TRUE);
      break;
    }
    case ContactPredicate::Kind::emailAddress:
      query = e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_CONTAINS, predicate.text.c_str());
      break;
    case ContactPredicate::Kind::phoneNumber: {
      // The last two digits sit together however a number is written.
      std::string digits;
      for (char c : predicate.text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
      }
      if (digits.size() < 2) {
        query = e_book_query_field_exists(E_CONTACT_TEL);
      } else {
        query = e_book_query_field_test(E_CONTACT_TEL, E_BOOK_QUERY_CONTAINS, digits.substr(digits.size() - 2).c_str());
      }
      break;
    }
  }
  gchar* sexp = e_book_query_to_string(query);
  e_book_query_unref(query);
  std::string out = sexp;
  g_free(sexp);
  return out;
}

}  // namespace

struct EdsContactsStore::Books {
  ESourceRegistry* registry = nullptr;
  struct Book {
    std::string uid;
    EBookClient* client = nullptr;
  };
  std::vector<Book> list;

  ~Books() {
    for (auto& book : list) g_object_unref(book.client);
    if (registry != nullptr) g_object_unref(registry);
  }
};

EdsContactsStore::EdsContactsStore() = default;
EdsContactsStore::~EdsContactsStore() = default;

EdsContactsStore::Books* EdsContactsStore::books() const {
  // Called with mutex_ held.
  if (tried_) return books_.get();
  tried_ = true;
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (registry == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  auto books = std::make_unique<Books>();
  books->registry = registry;

  GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  ESource* preferred = e_source_registry_ref_default_address_book(registry);
  std::vector<ESource*> ordered;
  for (GList* item = sources; item != nullptr; item = item->next) ordered.push_back(E_SOURCE(item->data));
  std::stable_sort(ordered.begin(), ordered.end(), [&](ESource* a, ESource* b) {
    bool aFirst = preferred != nullptr && e_source_equal(a, preferred);
    bool bFirst = preferred != nullptr && e_source_equal(b, preferred);
    if (aFirst != bFirst) return aFirst;
    return g_utf8_collate(e_source_get_display_name(a), e_source_get_display_name(b)) < 0;
  });
  for (ESource* source : ordered) {
    EClient* client = e_book_client_connect_sync(source, kDoNotWait, nullptr, &error);
    if (client == nullptr) {
      g_clear_error(&error);  // an address book that cannot be opened is left out
      continue;
    }
    books->list.push_back({e_source_get_uid(source), E_BOOK_CLIENT(client)});
  }
  if (preferred != nullptr) g_object_unref(preferred);
  g_list_free_full(sources, g_object_unref);
  books_ = std::move(books);
  return books_.get();
}

platform::ContactsAuthorization EdsContactsStore::authorizationStatus() const {
  {
    std::lock_guard lock(mutex_);
    if (books_) return platform::ContactsAuthorization::authorized;
  }
  // Asked without starting the data server: a status query never launches it.
  return sessionBusOffers(kRegistryService, true) ? platform::ContactsAuthorization::authorized
                                                   : platform::ContactsAuthorization::restricted;
}

void EdsContactsStore::requestAccess(std::function<void(bool, std::optional<platform::ContactsError>)> completion) {
  bool granted = authorizationStatus() == platform::ContactsAuthorization::authorized;
  // Nothing to ask: the answer is the status, delivered off the caller's thread.
  std::thread([granted, completion = std::move(completion)] { completion(granted, std::nullopt); }).detach();
}

platform::ContactsFetch EdsContactsStore::unifiedContacts(const ContactPredicate& predicate,
                                                          const std::vector<platform::ContactKey>& keys) {
  platform::ContactsFetch fetch;
  auto sexp = coarseQuery(predicate);
  if (!sexp) return fetch;
  std::lock_guard lock(mutex_);
  Books* open = books();
  if (open == nullptr) {
    fetch.error = platform::ContactsError{1, "the address book service is not running"};
    return fetch;
  }
  for (const auto& book : open->list) {
    GSList* found = nullptr;
    GError* error = nullptr;
    if (!e_book_client_get_contacts_sync(book.client, sexp->c_str(), &found, nullptr, &error)) {
      fetch.error = platform::ContactsError{error != nullptr ? error->code : 1, error != nullptr ? error->message : ""};
      g_clear_error(&error);
      continue;
    }
    for (GSList* item = found; item != nullptr; item = item->next) {
      Contact contact = converted(book.uid, E_CONTACT(item->data));
      if (platform::matches(contact, predicate)) fetch.contacts.push_back(std::move(contact));
    }
    g_slist_free_full(found, g_object_unref);
  }
  if (!fetch.contacts.empty()) fetch.error.reset();
  // Fields not asked for stay empty, as the port promises.
  auto wanted = [&](platform::ContactKey key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  for (auto& contact : fetch.contacts) {
    if (!wanted(platform::ContactKey::givenName)) contact.givenName.clear();
    if (!wanted(platform::ContactKey::familyName)) contact.familyName.clear();
    if (!wanted(platform::ContactKey::organizationName)) contact.organizationName.clear();
    if (!wanted(platform::ContactKey::phoneNumbers)) contact.phoneNumbers.clear();
    if (!wanted(platform::ContactKey::emailAddresses)) contact.emailAddresses.clear();
  }
  return fetch;
}

std::string EdsContactsStore::localizedLabel(const std::string& label) const {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"CELL", "mobile"}, {"HOME", "home"}, {"WORK", "work"}, {"OTHER", "other"},
      {"PAGER", "pager"}, {"FAX", "fax"},   {"CAR", "car"},   {"X-EVOLUTION-COMPANY", "company"},
  };
  for (const auto& [raw, text] : kLabels) {
    if (label == raw) return text;
  }
  return label;
}

}  // namespace orvik::linux_stores
