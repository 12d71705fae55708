#pragma once
// The simulated address book: contacts, the authorization status, and the
// user's answer to the access prompt. Records every fetch and prompt so that
// tests can see what the helper asked for.
#include <mutex>
#include <set>
#include <vector>

#include "platform/ContactsStore.h"
#include "platform/sim/core/AsyncReplies.h"

namespace orvik::sim {

struct ContactsFetchRecord {
  platform::ContactPredicate predicate;
  std::vector<platform::ContactKey> keys;
};

class SimContactsStore : public platform::ContactsStore {
 public:
  enum class PromptAnswer { grant, deny, never };

  ~SimContactsStore() override;

  void setContacts(std::vector<platform::Contact> contacts);
  void addContact(platform::Contact contact);
  void setStatus(platform::ContactsAuthorization status);
  void setPromptAnswer(PromptAnswer answer);
  // Fetches with this kind of predicate fail with a store error.
  void setFailingKind(platform::ContactPredicate::Kind kind, bool fail);
  // Answers the prompts left waiting by `never` (grant or deny).
  void answerWaiting(PromptAnswer answer);

  int promptCount() const;
  std::vector<ContactsFetchRecord> fetches() const;
  void clearRecords();

  platform::ContactsAuthorization authorizationStatus() const override;
  void requestAccess(std::function<void(bool, std::optional<platform::ContactsError>)> completion) override;
  platform::ContactsFetch unifiedContacts(const platform::ContactPredicate& predicate,
                                          const std::vector<platform::ContactKey>& keys) override;
  std::string localizedLabel(const std::string& label) const override;

 private:
  void answer(std::function<void(bool, std::optional<platform::ContactsError>)> completion, PromptAnswer answer);

  mutable std::mutex mutex_;
  std::vector<platform::Contact> contacts_;
  platform::ContactsAuthorization status_ = platform::ContactsAuthorization::notDetermined;
  PromptAnswer promptAnswer_ = PromptAnswer::grant;
  std::set<platform::ContactPredicate::Kind> failing_;
  int prompts_ = 0;
  std::vector<ContactsFetchRecord> fetches_;
  std::vector<std::function<void(bool, std::optional<platform::ContactsError>)>> waiting_;
  AsyncReplies replies_;
};

}  // namespace orvik::sim
