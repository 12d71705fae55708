/*
 * Turns the "contacts" world section and the contacts-* control commands into settings on a
 * simulated contacts store, which the module provides to the platform. apply() checks each JSON
 * value as it reads it and throws runtime_error with a dotted path such as contacts.people.phones
 * when a type is wrong. Each present key replaces one setting: the authorization status, the
 * prompt answer, the set of failing predicate kinds, or the whole contact list. Contacts without
 * an id are named contact-N from one counter that loading and contacts-add both use, so the
 * numbers keep rising across calls.
 */
#include "platform/sim/contacts/ContactsModule.h"

#include <map>
#include <stdexcept>

namespace orvik::sim {

using nlohmann::json;
using platform::ContactsAuthorization;

namespace {

// A missing key gives an empty string, but a present value that is not a string throws.
std::string stringField(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) return {};
  if (!object[key].is_string()) throw std::runtime_error(where + "." + key + ": expected a string");
  return object[key].get<std::string>();
}

// Plain words stand for the platform's own labels, so that the label
// translation is exercised; anything else is kept as a custom label.
std::string rawLabel(const std::string& label) {
  static const std::map<std::string, std::string> raw = {
      {"mobile", "_$!<Mobile>!$_"}, {"home", "_$!<Home>!$_"},   {"work", "_$!<Work>!$_"},
      {"main", "_$!<Main>!$_"},     {"other", "_$!<Other>!$_"}, {"pager", "_$!<Pager>!$_"},
  };
  // "work" maps to the platform's work label, while an unknown word such as "Studio" is kept
  // unchanged as a custom label.
  auto it = raw.find(label);
  return it == raw.end() ? label : it->second;
}

// A missing key gives an empty list. An entry may be a bare string (a value with no label) or an
// object with valueKey and an optional label; any other entry throws.
std::vector<platform::LabeledValue> labeled(const json& contact, const char* key, const char* valueKey,
                                            const std::string& where) {
  std::vector<platform::LabeledValue> out;
  if (!contact.contains(key)) return out;
  if (!contact[key].is_array()) throw std::runtime_error(where + "." + key + ": expected an array");
  for (const auto& entry : contact[key]) {
    platform::LabeledValue value;
    if (entry.is_string()) {
      value.value = entry.get<std::string>();
    } else if (entry.is_object()) {
      std::string entryWhere = where + "." + key;
      value.value = stringField(entry, valueKey, entryWhere);
      if (entry.contains("label")) value.label = rawLabel(stringField(entry, "label", entryWhere));
    } else {
      throw std::runtime_error(where + "." + key + ": expected strings or objects");
    }
    out.push_back(std::move(value));
  }
  return out;
}

ContactsAuthorization parseStatus(const json& value) {
  static const std::map<std::string, ContactsAuthorization> words = {
      {"not_determined", ContactsAuthorization::notDetermined}, {"restricted", ContactsAuthorization::restricted},
      {"denied", ContactsAuthorization::denied},                {"authorized", ContactsAuthorization::authorized},
      {"limited", ContactsAuthorization::limited},
  };
  // Only the exact lowercase words are accepted; other strings and non-strings both reach the
  // throw.
  if (value.is_string()) {
    auto it = words.find(value.get<std::string>());
    if (it != words.end()) return it->second;
  }
  throw std::runtime_error("contacts.status: expected not_determined, restricted, denied, authorized or limited");
}

SimContactsStore::PromptAnswer parseAnswer(const json& value) {
  // Comparing a JSON value with a string is false for non-strings, so a number falls through to
  // the throw.
  if (value == "grant") return SimContactsStore::PromptAnswer::grant;
  if (value == "deny") return SimContactsStore::PromptAnswer::deny;
  if (value == "never") return SimContactsStore::PromptAnswer::never;
  throw std::runtime_error("contacts.prompt_answer: expected grant, deny or never");
}

platform::ContactPredicate::Kind parseKind(const json& value) {
  if (value == "name") return platform::ContactPredicate::Kind::name;
  if (value == "email") return platform::ContactPredicate::Kind::emailAddress;
  if (value == "phone") return platform::ContactPredicate::Kind::phoneNumber;
  throw std::runtime_error("contacts.fail: expected name, email or phone");
}

const char* kindName(platform::ContactPredicate::Kind kind) {
  switch (kind) {
    case platform::ContactPredicate::Kind::name:
      return "name";
    case platform::ContactPredicate::Kind::emailAddress:
      return "email";
    case platform::ContactPredicate::Kind::phoneNumber:
      return "phone";
  }
  // Reached only for a kind value outside the three enumerators.
  return "?";
}

}  // namespace

platform::Contact parseContact(const json& value, const std::string& fallbackIdentifier) {
  // where is fixed to contacts.people, so errors from contacts-add are labelled the same way.
  if (!value.is_object()) throw std::runtime_error("contacts.people: expected objects");
  const std::string where = "contacts.people";
  platform::Contact contact;
  contact.identifier = stringField(value, "id", where);
  // Both a missing id and an empty id take the fallback, as with {"given": "Sam"}.
  if (contact.identifier.empty()) contact.identifier = fallbackIdentifier;
  contact.givenName = stringField(value, "given", where);
  contact.familyName = stringField(value, "family", where);
  contact.organizationName = stringField(value, "organization", where);
  contact.phoneNumbers = labeled(value, "phones", "number", where);
  contact.emailAddresses = labeled(value, "emails", "address", where);
  return contact;
}

ContactsModule::ContactsModule() : store_(std::make_shared<SimContactsStore>()) {}

void ContactsModule::provide(platform::Platform& platform) { platform.provide<platform::ContactsStore>(store_); }

// Keys are applied in the order status, prompt_answer, fail, people. A throw partway through
// leaves the earlier keys already applied.
void ContactsModule::apply(const json& section) {
  if (!section.is_object()) throw std::runtime_error("contacts: expected an object");
  if (section.contains("status")) store_->setStatus(parseStatus(section["status"]));
  if (section.contains("prompt_answer")) store_->setPromptAnswer(parseAnswer(section["prompt_answer"]));
  if (section.contains("fail")) {
    if (!section["fail"].is_array()) throw std::runtime_error("contacts.fail: expected an array");
    // All three kinds are cleared first, so "fail" replaces the failing set: [] turns every
    // failure off, and ["email"] leaves only email failing.
    for (auto kind : {platform::ContactPredicate::Kind::name, platform::ContactPredicate::Kind::emailAddress,
                      platform::ContactPredicate::Kind::phoneNumber}) {
      store_->setFailingKind(kind, false);
    }
    for (const auto& kind : section["fail"]) store_->setFailingKind(parseKind(kind), true);
  }
  if (section.contains("people")) {
    if (!section["people"].is_array()) throw std::runtime_error("contacts.people: expected an array");
    std::vector<platform::Contact> people;
    for (const auto& person : section["people"]) {
      // The counter advances for every person, even one with its own id. Two people after a first
      // load of three become contact-4 and contact-5.
      people.push_back(parseContact(person, "contact-" + std::to_string(nextIdentifier_++)));
    }
    // The new list replaces the old one as a whole, not merged with it.
    store_->setContacts(std::move(people));
  }
}

void ContactsModule::load(const json& world) {
  // A world without a contacts section leaves the store untouched.
  if (world.contains("contacts")) apply(world["contacts"]);
}

void ContactsModule::loadDemo() {
  apply(json::parse(R"({
    "status": "authorized",
    "people": [
      {"id": "demo-1", "given": "Ada", "family": "Lindqvist",
       "phones": [{"label": "mobile", "number": "+1 (415) 555-0132"}],
       "emails": [{"label": "work", "address": "ada@lindqvist.example"}]},
      {"id": "demo-2", "given": "José", "family": "Müller", "organization": "Harbour Works",
       "phones": [{"label": "work", "number": "+49 30 5550 1234"}],
       "emails": ["jose.mueller@harbour.example"]},
      {"id": "demo-3", "organization": "Northwind Dental",
       "phones": [{"label": "main", "number": "(206) 555-0199"}]},
      {"id": "demo-4", "given": "Mei", "family": "Tanaka",
       "phones": [{"label": "home", "number": "+81 3-5555-0101"}, {"label": "Studio", "number": "+81 90-5555-0102"}],
       "emails": [{"label": "home", "address": "mei.tanaka@example.jp"}]},
      {"id": "demo-5", "given": "Sam",
       "emails": ["sam@example.org", "Sam.Backup@Example.org"]}
    ]
  })"));
}

std::optional<json> ContactsModule::control(const json& command) { return commands_.run(command); }

ControlCommands ContactsModule::commands() {
  return {
      {"contacts-set",
       [this](const json& command) {
         apply(ControlCommands::section(command));
         return ControlCommands::ok();
       }},
      {"contacts-add",
       [this](const json& command) {
         // A command with no "contact" passes null JSON, which parseContact rejects by throwing;
         // the counter has already advanced by then.
         store_->addContact(parseContact(command.value("contact", json()), "contact-" + std::to_string(nextIdentifier_++)));
         return ControlCommands::ok();
       }},
      {"contacts-answer-waiting",
       [this](const json& command) {
         // With no "answer", waiting prompts are granted.
         store_->answerWaiting(parseAnswer(command.value("answer", json("grant"))));
         return ControlCommands::ok();
       }},
      {"contacts-log",
       [this](const json&) {
         // Each recorded fetch is reported with its kind word and text, next to the prompt count.
         json fetches = json::array();
         for (const auto& fetch : store_->fetches()) {
           fetches.push_back({{"kind", kindName(fetch.predicate.kind)}, {"text", fetch.predicate.text}});
         }
         return ControlCommands::ok({{"prompts", store_->promptCount()}, {"fetches", fetches}});
       }},
  };
}

}  // namespace orvik::sim
