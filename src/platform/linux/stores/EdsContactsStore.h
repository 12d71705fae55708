#pragma once
// The user's address books in Evolution Data Server, the store GNOME,
// Evolution and their contacts apps share: every enabled address book, the
// default one first, then the others by name. Contacts are not merged across
// books; an identifier is "<book uid>/<contact uid>".
//
// Linux asks no per-application permission for the address book: access is
// "authorized" while the session bus offers the data server's registry
// (running, or ready to start on first use; asking never starts it) and
// "restricted" when it does not.
//
// Each fetch asks the data server a coarse query (every query word contained
// in a name field; the e-mail address; the phone number's last digits) and
// keeps the contacts that pass the shared matching rules
// (platform/shared/ContactMatching.h), so the Linux desktop finds what the
// simulated store finds.
#include <memory>
#include <mutex>

#include "platform/ContactsStore.h"

namespace orvik::linux_stores {

class EdsContactsStore : public platform::ContactsStore {
 public:
  EdsContactsStore();
  ~EdsContactsStore() override;

  platform::ContactsAuthorization authorizationStatus() const override;
  void requestAccess(std::function<void(bool granted, std::optional<platform::ContactsError>)> completion) override;
  platform::ContactsFetch unifiedContacts(const platform::ContactPredicate& predicate,
                                          const std::vector<platform::ContactKey>& keys) override;
  std::string localizedLabel(const std::string& label) const override;

 private:
  struct Books;
  // Connects on first use; none when the data server cannot be reached.
  Books* books() const;

  mutable std::mutex mutex_;
  mutable std::unique_ptr<Books> books_;
  mutable bool tried_ = false;
};

}  // namespace orvik::linux_stores
