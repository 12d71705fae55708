/*
 * Holds the simulated address book behind one mutex and answers the platform's contacts calls from
 * it. An access request is either settled at once through answer(), or its completion is parked in
 * waiting_ until answerWaiting() settles it. Every completion is posted to replies_, so it runs on
 * that queue's thread, outside the lock and after the requesting call has returned. Fetches filter
 * contacts through platform::matches, copy only the requested keys, and log each request for
 * tests.
 */
#include "platform/sim/contacts/SimContactsStore.h"

#include "platform/sim/core/BoundedLog.h"

#include <map>

#include "platform/shared/ContactMatching.h"

namespace orvik::sim {

using platform::ContactsAuthorization;

SimContactsStore::~SimContactsStore() {
  // Completions promised but never answered are dropped with the store: a
  // helper still waiting gives up at its own bound.
  std::lock_guard lock(mutex_);
  waiting_.clear();
}

void SimContactsStore::setContacts(std::vector<platform::Contact> contacts) {
  std::lock_guard lock(mutex_);
  contacts_ = std::move(contacts);
}

void SimContactsStore::addContact(platform::Contact contact) {
  std::lock_guard lock(mutex_);
  contacts_.push_back(std::move(contact));
}

void SimContactsStore::setStatus(ContactsAuthorization status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void SimContactsStore::setPromptAnswer(PromptAnswer answer) {
  std::lock_guard lock(mutex_);
  promptAnswer_ = answer;
}

// failing_ is a set, so marking a kind twice, or clearing a kind never marked, changes nothing.
void SimContactsStore::setFailingKind(platform::ContactPredicate::Kind kind, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failing_.insert(kind);
  } else {
    failing_.erase(kind);
  }
}

int SimContactsStore::promptCount() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::vector<ContactsFetchRecord> SimContactsStore::fetches() const {
  std::lock_guard lock(mutex_);
  return fetches_;
}

// Only the observation records reset; contacts, status, prompt answer, failing kinds and parked
// completions stay as they are.
void SimContactsStore::clearRecords() {
  std::lock_guard lock(mutex_);
  prompts_ = 0;
  fetches_.clear();
}

ContactsAuthorization SimContactsStore::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void SimContactsStore::answer(std::function<void(bool, std::optional<platform::ContactsError>)> completion,
                              PromptAnswer answer) {
  bool granted;
  {
    std::lock_guard lock(mutex_);
    // Only an undecided status takes the prompt's answer; once settled, the status alone decides
    // the reply, whatever `answer` says.
    if (status_ == ContactsAuthorization::notDetermined) {
      status_ = answer == PromptAnswer::grant ? ContactsAuthorization::authorized : ContactsAuthorization::denied;
    }
    granted = status_ == ContactsAuthorization::authorized || status_ == ContactsAuthorization::limited;
  }
  // Posted rather than called, so the completion never runs while mutex_ is held or inside
  // requestAccess itself.
  replies_.post([completion = std::move(completion), granted] {
    if (granted) {
      completion(true, std::nullopt);
    } else {
      completion(false, platform::ContactsError{100, "access to contacts was denied"});
    }
  });
}

void SimContactsStore::requestAccess(std::function<void(bool, std::optional<platform::ContactsError>)> completion) {
  PromptAnswer reply;
  {
    std::lock_guard lock(mutex_);
    // A settled status shows no prompt and is not counted; answer() then reports that status as it
    // stands.
    if (status_ != ContactsAuthorization::notDetermined) {
      reply = status_ == ContactsAuthorization::denied ? PromptAnswer::deny : PromptAnswer::grant;
    } else {
      ++prompts_;
      reply = promptAnswer_;
      // The request counts as a prompt but stays unanswered until answerWaiting gets grant or
      // deny.
      if (reply == PromptAnswer::never) {
        waiting_.push_back(std::move(completion));
        return;
      }
    }
  }
  answer(std::move(completion), reply);
}

void SimContactsStore::answerWaiting(PromptAnswer reply) {
  // With never, the parked completions simply stay parked.
  if (reply == PromptAnswer::never) return;
  std::vector<std::function<void(bool, std::optional<platform::ContactsError>)>> waiting;
  {
    std::lock_guard lock(mutex_);
    // They are taken out under the lock and answered after it, since answer() locks mutex_ itself.
    // The first answer settles an undecided status and the rest follow it: with two parked and
    // deny, the first sets denied and both get error 100.
    waiting.swap(waiting_);
  }
  for (auto& completion : waiting) answer(std::move(completion), reply);
}

platform::ContactsFetch SimContactsStore::unifiedContacts(const platform::ContactPredicate& predicate,
                                                          const std::vector<platform::ContactKey>& keys) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so failed and denied fetches show up in fetches() too.
  appendBounded(fetches_, ContactsFetchRecord{predicate, keys});
  platform::ContactsFetch fetch;
  // A failing kind is checked first, so it reports error 200 even when access is denied.
  if (failing_.count(predicate.kind) != 0) {
    fetch.error = platform::ContactsError{200, "simulated store failure"};
    return fetch;
  }
  if (status_ != ContactsAuthorization::authorized && status_ != ContactsAuthorization::limited) {
    fetch.error = platform::ContactsError{100, "access to contacts was denied"};
    return fetch;
  }
  auto wanted = [&](platform::ContactKey key) {
    for (auto k : keys) {
      if (k == key) return true;
    }
    return false;
  };
  for (const auto& contact : contacts_) {
    if (!platform::matches(contact, predicate)) continue;
    // The identifier is always copied; every other field only when its key was requested, so
    // unrequested fields stay default.
    platform::Contact out;
    out.identifier = contact.identifier;
    if (wanted(platform::ContactKey::givenName)) out.givenName = contact.givenName;
    if (wanted(platform::ContactKey::familyName)) out.familyName = contact.familyName;
    if (wanted(platform::ContactKey::organizationName)) out.organizationName = contact.organizationName;
    if (wanted(platform::ContactKey::phoneNumbers)) out.phoneNumbers = contact.phoneNumbers;
    if (wanted(platform::ContactKey::emailAddresses)) out.emailAddresses = contact.emailAddresses;
    fetch.contacts.push_back(std::move(out));
  }
  return fetch;
}

std::string SimContactsStore::localizedLabel(const std::string& label) const {
  static const std::map<std::string, std::string> known = {
      {"_$!<Mobile>!$_", "mobile"},     {"_$!<Home>!$_", "home"},           {"_$!<Work>!$_", "work"},
      {"_$!<Main>!$_", "main"},         {"_$!<HomeFAX>!$_", "home fax"},    {"_$!<WorkFAX>!$_", "work fax"},
      {"_$!<OtherFAX>!$_", "other fax"}, {"_$!<Pager>!$_", "pager"},        {"_$!<Other>!$_", "other"},
      {"_$!<School>!$_", "school"},
  };
  auto it = known.find(label);
  // Labels not in the table come back unchanged.
  return it == known.end() ? label : it->second;
}

}  // namespace orvik::sim
