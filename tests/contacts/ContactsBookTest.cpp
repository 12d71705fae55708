// Searching, describing and resolving contacts, and the access rules around
// them.
#include <gmock/gmock.h>

#include "ContactsWorld.h"
#include "helper/contacts/ContactsBook.h"
#include "testlib/RefusalOf.h"

namespace orvik::test {
namespace {

using nlohmann::json;
using platform::ContactPredicate;
using Kind = platform::ContactPredicate::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using orvik::testing::refusalOf;


class ContactsBookTest : public ContactsWorld {};

// Every query gets a name predicate. The test expects an e-mail predicate when the query holds an
// @, and a phone predicate when it holds at least seven digits in any script. The order is always
// name, e-mail, phone, and each predicate carries the whole query text.
TEST_F(ContactsBookTest, QueriesAreSearchedByNameThenEmailThenPhone) {
  struct Case {
    std::string query;
    std::vector<Kind> kinds;
  };
  const Case cases[] = {
      {"Ada", {Kind::name}},
      {"ada@lindqvist.example", {Kind::name, Kind::emailAddress}},
      {"+1 (415) 555-0132", {Kind::name, Kind::phoneNumber}},  // country code, area code, seven digits
      {"5550132", {Kind::name, Kind::phoneNumber}},            // exactly seven digits
      {"555-01", {Kind::name}},                                // five digits
      {"123456", {Kind::name}},                                // six digits are not enough
      {"\u0665\u0665\u0665\u0660\u0661\u0663\u0662", {Kind::name, Kind::phoneNumber}},  // Arabic-Indic digits
      {"a@b 1234567", {Kind::name, Kind::emailAddress, Kind::phoneNumber}},
  };
  for (const auto& c : cases) {
    std::vector<Kind> kinds;
    for (const auto& predicate : ContactsBook::predicates(c.query)) {
      kinds.push_back(predicate.kind);
      EXPECT_EQ(predicate.text, c.query) << "every predicate uses the whole query";
    }
    EXPECT_EQ(kinds, c.kinds) << c.query;
  }
}

TEST_F(ContactsBookTest, FindListsEachContactOnceInFirstSeenOrder) {
  // Address books often keep an address as the only name of a contact.
  people(json::parse(R"([
    {"id": "p3", "given": "Robin", "family": "Hale"},
    {"id": "p2", "given": "Kim", "emails": ["Robin@Hale.example"]},
    {"id": "p1", "given": "robin@hale.example", "emails": ["robin@hale.example"]}
  ])"));
  // The name predicate finds p1; the e-mail predicate finds p2 and p1 again.
  auto reply = ContactsBook::find("robin@hale.example", 10);
  // p1 is found by both predicates but counted once, and p3 matches neither, giving 2. p2's stored
  // address differs only in case, so e-mail matching ignores case.
  EXPECT_EQ(reply["total"], 2) << reply;
  ASSERT_EQ(reply["contacts"].size(), 2u);
  // Name-predicate hits come first, so p1 leads even though it is last in the store.
  EXPECT_EQ(reply["contacts"][0]["name"], "robin@hale.example");
  EXPECT_EQ(reply["contacts"][1]["name"], "Kim");
  // With limit 1 only one contact is listed, but the total still counts both.
  EXPECT_EQ(ContactsBook::find("robin@hale.example", 1)["total"], 2) << "the limit does not change the total";
}

TEST_F(ContactsBookTest, FindCutsAtTheLimitButCountsEveryMatch) {
  json many = json::array();
  for (int i = 0; i < 120; ++i) many.push_back({{"id", "c" + std::to_string(i)}, {"given", "Alex"}, {"family", std::to_string(i)}});
  people(many);
  // Each limit lists exactly that many of the 120 matches while the total stays 120.
  for (int limit : {1, 10, 100}) {
    auto reply = ContactsBook::find("alex", limit);
    EXPECT_EQ(reply["contacts"].size(), static_cast<size_t>(limit));
    EXPECT_EQ(reply["total"], 120);
    EXPECT_EQ(reply["contacts"][0]["name"], "Alex 0") << "the store's order is kept";
  }
}

TEST_F(ContactsBookTest, DescriptionsCarryNamesLabelsAndOrganisation) {
  // Four shapes: a full record with labelled and bare entries, an organisation only, a family name
  // only, and an e-mail address only.
  people(json::parse(R"([
    {"id": "a", "given": "José", "family": "Müller", "organization": "Harbour Works",
     "phones": [{"label": "mobile", "number": "+49 30 5550 1234"}, {"label": "Studio", "number": "030 5550 9999"}, "5550000"],
     "emails": [{"label": "work", "address": "jose@harbour.example"}, "j@m.example"]},
    {"id": "b", "organization": "Northwind Dental", "phones": [{"label": "main", "number": "(206) 555-0199"}]},
    {"id": "c", "family": "Solo"},
    {"id": "d", "emails": ["nobody@example.org"]}
  ])"));
  struct Case {
    std::string query;
    json description;
  };
  // The name joins given and family names with a space, then falls back to the organisation, then
  // to an empty string. Phones keep their labels when present, e-mail labels are dropped, and
  // organization appears only when it is set.
  const Case cases[] = {
      {"jose",
       {{"name", "José Müller"},
        {"phones", json::array({{{"number", "+49 30 5550 1234"}, {"label", "mobile"}},
                                {{"number", "030 5550 9999"}, {"label", "Studio"}},
                                {{"number", "5550000"}}})},
        {"emails", {"jose@harbour.example", "j@m.example"}},
        {"organization", "Harbour Works"}}},
      {"northwind",
       {{"name", "Northwind Dental"},
        {"phones", json::array({{{"number", "(206) 555-0199"}, {"label", "main"}}})},
        {"emails", json::array()},
        {"organization", "Northwind Dental"}}},
      {"solo", {{"name", "Solo"}, {"phones", json::array()}, {"emails", json::array()}}},
      {"nobody@example.org", {{"name", ""}, {"phones", json::array()}, {"emails", {"nobody@example.org"}}}},
  };
  for (const auto& c : cases) {
    auto reply = ContactsBook::find(c.query, 10);
    ASSERT_EQ(reply["contacts"].size(), 1u) << c.query << " " << reply;
    EXPECT_EQ(reply["contacts"][0], c.description) << c.query;
  }
}

TEST_F(ContactsBookTest, FindAsksForTheFiveKeysAndTreatsAStoreErrorAsNoMatch) {
  people(json::parse(R"([{"id": "a", "given": "Dana", "emails": ["dana@x.example"]}])"));
  // Makes every name-kind fetch fail, so only the e-mail fetch can find Dana.
  store().setFailingKind(Kind::name, true);
  auto reply = ContactsBook::find("dana@x.example", 10);
  EXPECT_EQ(reply["total"], 1) << "the e-mail predicate still runs after the name fetch failed";
  auto fetches = store().fetches();
  // Two fetches are expected: the failed name fetch and the e-mail fetch.
  ASSERT_EQ(fetches.size(), 2u);
  using platform::ContactKey;
  EXPECT_THAT(fetches[0].keys, ElementsAre(ContactKey::givenName, ContactKey::familyName, ContactKey::organizationName,
                                           ContactKey::phoneNumbers, ContactKey::emailAddresses));
  // Dana as a bare name gets only the failing name predicate, which yields an empty success rather
  // than a refusal.
  EXPECT_EQ(ContactsBook::find("dana", 10), (json{{"ok", true}, {"contacts", json::array()}, {"total", 0}}));
}

TEST_F(ContactsBookTest, WithoutGrantedAccessFindAndResolveAreDenied) {
  using platform::ContactsAuthorization;
  struct Case {
    ContactsAuthorization status;
    bool allowed;
  };
  // Only authorized and limited allow the calls. The other three refuse with contacts_denied, and
  // refusalOf gives none for a call that answered.
  const Case cases[] = {{ContactsAuthorization::notDetermined, false},
                        {ContactsAuthorization::restricted, false},
                        {ContactsAuthorization::denied, false},
                        {ContactsAuthorization::authorized, true},
                        {ContactsAuthorization::limited, true}};
  for (const auto& c : cases) {
    store().setStatus(c.status);
    const char* expected = c.allowed ? "none" : "contacts_denied";
    EXPECT_EQ(refusalOf([] { ContactsBook::find("x", 10); }), expected) << static_cast<int>(c.status);
    EXPECT_EQ(refusalOf([] { ContactsBook::resolve({"x@y.z"}); }), expected) << static_cast<int>(c.status);
  }
}

TEST_F(ContactsBookTest, ResolveMapsHandlesToTheFirstContactsName) {
  people(json::parse(R"([
    {"id": "a", "given": "Ada", "family": "Lindqvist", "phones": ["+1 (415) 555-0132"], "emails": ["ada@l.example"]},
    {"id": "b", "given": "Second", "phones": ["415 555 0132"]},
    {"id": "c", "organization": "Acme Dental", "phones": ["0044 20 7946 0000"]},
    {"id": "d", "phones": ["555 867 5309"]}
  ])"));
  // Phone handles match whatever their spacing, punctuation, or leading + versus 00. 4155550132
  // matches both a and b and takes the first contact's name.
  auto reply = ContactsBook::resolve({"ADA@l.example", "4155550132", "+44 (20) 7946-0000", "5558675309",
                                      "unknown@x.example", "999", "ada@l.example"});
  // 5558675309 matches d, which has no name, so it is left out just like the unknown address and
  // 999. The same address written in two cases keeps both keys.
  EXPECT_EQ(reply, (json{{"ok", true},
                         {"names",
                          {{"ADA@l.example", "Ada Lindqvist"},
                           {"4155550132", "Ada Lindqvist"},
                           {"+44 (20) 7946-0000", "Acme Dental"},
                           {"ada@l.example", "Ada Lindqvist"}}}}));
  // An empty handle list still answers with an empty names object.
  EXPECT_EQ(ContactsBook::resolve({}), (json{{"ok", true}, {"names", json::object()}}));
}

TEST_F(ContactsBookTest, ResolveLooksAtTheFirst200HandlesOnly) {
  // h249 names a contact but lies past the first 200 handles, so it is never looked up.
  people(json::parse(R"([{"id": "a", "given": "Last", "emails": ["h249@x.example"]},
                         {"id": "b", "given": "First", "emails": ["h0@x.example"]}])"));
  std::vector<std::string> handles;
  for (int i = 0; i < 250; ++i) handles.push_back("h" + std::to_string(i) + "@x.example");
  auto reply = ContactsBook::resolve(handles);
  EXPECT_EQ(reply["names"], (json{{"h0@x.example", "First"}}));
  auto fetches = store().fetches();
  // There is one e-mail fetch per handle, 200 in all, ending with h199.
  ASSERT_EQ(fetches.size(), 200u);
  EXPECT_EQ(fetches.back().predicate.text, "h199@x.example");
  EXPECT_EQ(fetches.back().predicate.kind, Kind::emailAddress);
}

TEST_F(ContactsBookTest, AccessReportsAndRequestsOnlyWhenNotYetAsked) {
  using platform::ContactsAuthorization;
  using Answer = sim::SimContactsStore::PromptAnswer;
  struct Case {
    const char* name;
    ContactsAuthorization status;
    Answer answer;
    bool request;
    const char* word;
    int prompts;
  };
  // Only a not-determined status with request true opens a prompt. A prompt left unanswered past
  // the wait reports not_asked, and limited reports granted.
  const Case cases[] = {
      {"report only", ContactsAuthorization::notDetermined, Answer::grant, false, "not_asked", 0},
      {"granted at the prompt", ContactsAuthorization::notDetermined, Answer::grant, true, "granted", 1},
      {"denied at the prompt", ContactsAuthorization::notDetermined, Answer::deny, true, "denied", 1},
      {"prompt never answered", ContactsAuthorization::notDetermined, Answer::never, true, "not_asked", 1},
      {"already denied", ContactsAuthorization::denied, Answer::grant, true, "denied", 0},
      {"restricted", ContactsAuthorization::restricted, Answer::grant, true, "restricted", 0},
      {"limited", ContactsAuthorization::limited, Answer::grant, false, "granted", 0},
  };
  for (const auto& c : cases) {
    store().setStatus(c.status);
    store().setPromptAnswer(c.answer);
    store().clearRecords();
    // The 30 ms bound limits the wait for a prompt answer, which is how the never-answered case
    // can return.
    auto reply = ContactsBook::access(c.request, std::chrono::milliseconds(30));
    EXPECT_EQ(reply, (json{{"ok", true}, {"access", c.word}})) << c.name;
    EXPECT_EQ(store().promptCount(), c.prompts) << c.name;
  }
}

}  // namespace
}  // namespace orvik::test
