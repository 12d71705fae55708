// contacts-access, contacts-find and contacts-resolve sent to the helper
// server on the stores desktop, answered from Evolution Data Server's
// address book filled from vCards.
#include <memory>

#include <gtest/gtest.h>

#include "AddressBook.h"
#include "StoresDesktop.h"
#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

// The address book is filled before the single server starts, so every request sees the same
// cards. The server is shared through helper_.
class DesktopContacts : public ::testing::Test {
 protected:
  // One server for the suite: the requests below are independent.
  static void SetUpTestSuite() {
    fillAddressBook(peopleCards());
    server_ = std::make_unique<HelperProcess>(
        HelperProcess::Options{std::nullopt, false, {}, StoresDesktop::helperEnvironment()});
  }
  static void TearDownTestSuite() { server_.reset(); }
  static inline std::unique_ptr<HelperProcess> server_;
  HelperProcess& helper_ = *server_;

  // Names are kept in the reply's order, which the find test compares against.
  static std::vector<std::string> names(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& contact : reply["contacts"]) out.push_back(contact["name"]);
    return out;
  }
};

TEST_F(DesktopContacts, AccessIsGrantedWithoutAsking) {
  // Both values of request give granted, so no prompt is involved.
  for (bool request : {false, true}) {
    EXPECT_EQ(helper_.request({{"cmd", "contacts-access"}, {"request", request}}, 30s),
              (Json{{"ok", true}, {"access", "granted"}}))
        << request;
  }
}

TEST(DesktopContactsElsewhere, WithoutTheDataServerOnTheBusAccessIsRestricted) {
  auto env = StoresDesktop::helperEnvironment();
  for (auto& [name, value] : env) {
    // The bus address points at a socket that does not exist inside the desktop directory. That
    // way this helper cannot reach the data server, while the other variables stay as they are.
    if (name == "DBUS_SESSION_BUS_ADDRESS") value = "unix:path=" + StoresDesktop::directory() + "/no-bus";
  }
  HelperProcess helper(HelperProcess::Options{std::nullopt, false, {}, env});
  EXPECT_EQ(helper.request({{"cmd", "contacts-access"}, {"request", true}}, 30s),
            (Json{{"ok", true}, {"access", "restricted"}}));
  EXPECT_EQ(helper.request({{"cmd", "contacts-find"}, {"query", "ada"}}, 30s),
            (Json{{"ok", false}, {"error", "contacts_denied"}}));
}

TEST_F(DesktopContacts, FindSearchesByNameThenEmailThenPhoneInThatOrder) {
  struct Case {
    const char* query;
    int limit;
    std::vector<std::string> names;  // in the reply's order
    int total;
  };
  // Matches come by name, then email, then phone. Email matches ignore case. Phone matches ignore
  // punctuation. A five-digit query is matched by name only.
  const Case cases[] = {
      {"jo mü", 10, {"José Müller"}, 1},
      {"harbour works", 10, {"Ada Lindqvist", "José Müller"}, 2},
      {"ADA@Lindqvist.example", 10, {"Ada Lindqvist"}, 1},
      {"sam@two.example", 10, {"Sam"}, 1},
      // By name first (the contact saved under this number), then by phone.
      {"+1 415 555 0132", 10, {"+1 415 555 0132", "Ada Lindqvist"}, 2},
      {"+1 415 555 0132", 1, {"+1 415 555 0132"}, 2},
      {"(020) 7946 0999", 10, {"Northwind Dental"}, 1},
      {"55501", 10, {}, 0},  // five digits: by name only
      {"nobody", 10, {}, 0},
  };
  for (const auto& c : cases) {
    auto reply = helper_.request({{"cmd", "contacts-find"}, {"query", c.query}, {"limit", c.limit}}, 30s);
    ASSERT_EQ(reply["ok"], true) << c.query << ": " << reply;
    auto found = names(reply);
    // Both contacts match through the shared organisation, and their order is not asserted, so the
    // found list is sorted. The expected list is already alphabetical.
    if (c.names.size() == 2 && std::string(c.query) == "harbour works") std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.names) << c.query;
    // total counts every match even when the limit shortens the list: with limit 1 the caller's
    // card alone is returned, but total stays 2.
    EXPECT_EQ(reply["total"], c.total) << c.query;
  }
}

TEST_F(DesktopContacts, DescriptionsAndResolvedHandlesComeFromTheCards) {
  auto ada = helper_.request({{"cmd", "contacts-find"}, {"query", "lindqvist"}}, 30s);
  ASSERT_EQ(ada["contacts"].size(), 1u) << ada;
  // TYPE=CELL becomes the label "mobile". The phone with no type has no label.
  EXPECT_EQ(ada["contacts"][0], (Json{{"name", "Ada Lindqvist"},
                                      {"organization", "Harbour Works"},
                                      {"phones", {{{"number", "+1 (415) 555-0132"}, {"label", "mobile"}},
                                                  {{"number", "555 0100"}}}},
                                      {"emails", {"ada@lindqvist.example", "ada@home.example"}}}));

  // An email handle resolves regardless of case, and a bare run of digits matches a formatted
  // number. A handle with no match is left out of names.
  auto resolved = helper_.request(
      {{"cmd", "contacts-resolve"},
       {"handles", {"ada@home.example", "SAM@ONE.EXAMPLE", "+44 20 7946 0999", "4155550132", "nobody@x.example"}}},
      30s);
  EXPECT_EQ(resolved, (Json{{"ok", true},
                            {"names", {{"ada@home.example", "Ada Lindqvist"},
                                       {"SAM@ONE.EXAMPLE", "Sam"},
                                       {"+44 20 7946 0999", "Northwind Dental"},
                                       {"4155550132", "Ada Lindqvist"}}}}));
}

}  // namespace
}  // namespace orvik::test
