// The address book of Evolution Data Server behind the contacts port, filled
// from vCards, searched through the helper's own contacts operations.
#include <gtest/gtest.h>

#include "AddressBook.h"
#include "StoresDesktop.h"
#include "helper/contacts/ContactsBook.h"
#include "platform/Platform.h"
#include "platform/linux/stores/EdsContactsStore.h"

namespace orvik::test {
namespace {

using Json = nlohmann::json;

// The address book is filled once for the whole suite. Each test installs a platform whose
// contacts store is the Evolution Data Server one, and TearDown puts back an empty platform.
class EdsContacts : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so every query here sees the same cards.
  static void SetUpTestSuite() { fillAddressBook(peopleCards()); }
  void SetUp() override {
    auto platform = std::make_shared<platform::Platform>();
    platform->provide<platform::ContactsStore>(std::make_shared<linux_stores::EdsContactsStore>());
    // ContactsBook reaches the store through the installed platform, so this must happen before
    // any of its calls.
    platform::install(platform);
  }
  void TearDown() override { platform::install(std::make_shared<platform::Platform>()); }
  // Collects the name of each contact in reply order. The find test sorts them before comparing.
  static std::vector<std::string> names(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& contact : reply["contacts"]) out.push_back(contact["name"]);
    return out;
  }
};

TEST_F(EdsContacts, AccessIsGrantedWhileTheDataServerAnswers) {
  // Both values of the boolean argument must answer granted within the 5-second limit while the
  // data server is up.
  EXPECT_EQ(ContactsBook::access(false, std::chrono::seconds(5)), (Json{{"ok", true}, {"access", "granted"}}));
  EXPECT_EQ(ContactsBook::access(true, std::chrono::seconds(5)), (Json{{"ok", true}, {"access", "granted"}}));
}

TEST_F(EdsContacts, FindMatchesNamesEmailsAndPhonesWithTheSharedRules) {
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // "orks" finds nothing while "works" finds two, so name and organization words match from their
  // start, not mid-word. Accents and case are ignored, and email matches the whole address. Phones
  // match by digits whatever the punctuation.
  const Case cases[] = {
      {"jo mü", {"José Müller"}},
      {"JOSE", {"José Müller"}},
      {"harbour", {"Ada Lindqvist", "José Müller"}},
      {"works", {"Ada Lindqvist", "José Müller"}},
      {"orks", {}},
      {"ADA@lindqvist.example", {"Ada Lindqvist"}},  // the whole address, without case
      {"sam@two.example", {"Sam"}},
      {"415.555.0132", {"Ada Lindqvist"}},
      {"+44 20 7946 0000", {"José Müller"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    auto reply = ContactsBook::find(c.query, 10);
    ASSERT_EQ(reply["ok"], true) << c.query << ": " << reply;
    auto found = names(reply);
    // find's order is not checked here, so results are sorted to compare with the expected lists,
    // which are themselves sorted.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found) << c.query;
  }
}

TEST_F(EdsContacts, DescriptionsCarryLabelsInTheContactsOrderAndResolveMapsHandles) {
  auto ada = ContactsBook::find("ada lindqvist", 10);
  ASSERT_EQ(ada["contacts"].size(), 1u) << ada;
  // Phones and emails appear in the card's order. A phone without a label has no label key at all.
  EXPECT_EQ(ada["contacts"][0], (Json{{"name", "Ada Lindqvist"},
                                      {"organization", "Harbour Works"},
                                      {"phones", {{{"number", "+1 (415) 555-0132"}, {"label", "mobile"}},
                                                  {{"number", "555 0100"}}}},
                                      {"emails", {"ada@lindqvist.example", "ada@home.example"}}}));
  auto dental = ContactsBook::find("northwind", 10)["contacts"][0];
  EXPECT_EQ(dental["name"], "Northwind Dental");
  EXPECT_EQ(dental["phones"][0]["label"], "work");

  // Only handles that match a contact appear in names; the unmatched email is simply absent. Phone
  // handles in other spacing and formatting still map to their contact.
  auto resolved = ContactsBook::resolve({"ada@home.example", "+1 415 555 0132", "0207946 0000", "nobody@x.example"});
  EXPECT_EQ(resolved, (Json{{"ok", true},
                            {"names", {{"ada@home.example", "Ada Lindqvist"},
                                       {"+1 415 555 0132", "Ada Lindqvist"},
                                       {"0207946 0000", "José Müller"}}}}));
}

}  // namespace
}  // namespace orvik::test
