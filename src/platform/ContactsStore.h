#pragma once
// The user's address book.
//
// Calls may be made from any thread. Fetches return at once; the access
// request's completion arrives later on a thread of the store (never inside
// the call), or never, when the user never answers.
//
// A backend may leave this service out: the contacts commands then answer
// "contacts_denied" and the permission is reported "restricted".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

// Platform values.
enum class ContactsAuthorization : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
  limited = 4,
};

struct LabeledValue {
  std::optional<std::string> label;  // the platform's raw label, if any
  std::string value;
};

// Fields not asked for in the fetch are left empty.
struct Contact {
  std::string identifier;
  std::string givenName;
  std::string familyName;
  std::string organizationName;
  std::vector<LabeledValue> phoneNumbers;
  std::vector<LabeledValue> emailAddresses;
};

enum class ContactKey {
  givenName,
  familyName,
  organizationName,
  phoneNumbers,
  emailAddresses,
};

// Which contacts a fetch returns. How a store matches is its own business;
// the simulated store documents its rules in docs/sim.md.
struct ContactPredicate {
  enum class Kind { name, emailAddress, phoneNumber };
  Kind kind = Kind::name;
  std::string text;  // the name text, the e-mail address, or the phone number's string value

  static ContactPredicate matchingName(std::string name) { return {Kind::name, std::move(name)}; }
  static ContactPredicate matchingEmailAddress(std::string address) { return {Kind::emailAddress, std::move(address)}; }
  static ContactPredicate matchingPhoneNumber(std::string number) { return {Kind::phoneNumber, std::move(number)}; }
};

struct ContactsError {
  int64_t code = 0;
  std::string description;
};

struct ContactsFetch {
  std::vector<Contact> contacts;     // unified contacts, in the store's order
  std::optional<ContactsError> error;
};

class ContactsStore {
 public:
  virtual ~ContactsStore() = default;

  // The current access decision; returns at once.
  virtual ContactsAuthorization authorizationStatus() const = 0;

  // Asks the user for access when the status is not determined; otherwise
  // completes at once (still on the store's thread) with the current answer.
  virtual void requestAccess(std::function<void(bool granted, std::optional<ContactsError>)> completion) = 0;

  // The contacts matching `predicate` with the `keys` filled, in the store's
  // order; an error (no access, a bad predicate) in the fetch result.
  virtual ContactsFetch unifiedContacts(const ContactPredicate& predicate, const std::vector<ContactKey>& keys) = 0;

  // The user-visible text of a raw label ("_$!<Mobile>!$_" → "mobile"); an
  // unknown label is its own text.
  virtual std::string localizedLabel(const std::string& label) const = 0;
};

}  // namespace orvik::platform
