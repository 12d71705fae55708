// The router-level reading of the contacts requests: which values are
// refused, and what reaches the address book.
#include <gmock/gmock.h>

#include "ContactsWorld.h"
#include "helper/contacts/ContactsCommands.h"
#include "helper/protocol/Refusal.h"

namespace orvik::test {
namespace {

using nlohmann::json;

// The code a call refuses with; none when it answers.
template <class Call>
std::optional<std::string> refusal(Call&& call) {
  // Returns the refusal code, or none when the call answers. Any other exception propagates and
  // fails the test.
  try {
    call();
    return std::nullopt;
  } catch (const Refusal& refused) {
    return refused.code;
  }
}

class ContactsCommandsTest : public ContactsWorld {};

TEST_F(ContactsCommandsTest, AccessRequestAcceptsTruthValuesAndZeroOrOne) {
  struct Case {
    const char* request;  // the whole request line
    std::optional<bool> flag;
  };
  // An absent field means false. The accepted values are the two booleans and numbers equal to 0
  // or 1, including 1.0. Any other number, a string, null or an array yields none.
  const Case cases[] = {
      {R"({"cmd":"contacts-access"})", false},
      {R"({"cmd":"contacts-access","request":false})", false},
      {R"({"cmd":"contacts-access","request":true})", true},
      {R"({"cmd":"contacts-access","request":0})", false},
      {R"({"cmd":"contacts-access","request":1})", true},
      {R"({"cmd":"contacts-access","request":1.0})", true},
      {R"({"cmd":"contacts-access","request":2})", std::nullopt},
      {R"({"cmd":"contacts-access","request":-1})", std::nullopt},
      {R"({"cmd":"contacts-access","request":0.5})", std::nullopt},
      {R"({"cmd":"contacts-access","request":"true"})", std::nullopt},
      {R"({"cmd":"contacts-access","request":null})", std::nullopt},
      {R"({"cmd":"contacts-access","request":[true]})", std::nullopt},
  };
  store().setStatus(platform::ContactsAuthorization::notDetermined);
  store().setPromptAnswer(sim::SimContactsStore::PromptAnswer::deny);
  for (const auto& c : cases) {
    auto request = json::parse(c.request);
    EXPECT_EQ(ContactsCommands::requestFlag(request), c.flag) << c.request;
    // Only values with no flag are passed to access, and each must be refused with bad_request.
    if (!c.flag) {
      EXPECT_EQ(refusal([&] { ContactsCommands::access(request); }), "bad_request") << c.request;
    }
  }
  EXPECT_EQ(store().promptCount(), 0) << "a refused request never prompts";
  // A numeric 1 does prompt, and the store's deny answer comes back as denied, even though this
  // request has no cmd field.
  EXPECT_EQ(ContactsCommands::access(json::parse(R"({"request":1})")), (json{{"ok", true}, {"access", "denied"}}));
  EXPECT_EQ(store().promptCount(), 1);
}

TEST_F(ContactsCommandsTest, LimitIsClampedWhenItIsAWholeNumberAndTenOtherwise) {
  struct Case {
    const char* limit;  // JSON text, or null for an absent field
    int expected;
  };
  // Whole numbers clamp to the range 1 to 100, including 5.0, values beyond 64-bit range and
  // 1e300. Fractions such as 2.5 and 100.5, and non-numbers, fall back to 10 without clamping.
  const Case cases[] = {
      {nullptr, 10}, {"0", 1},       {"1", 1},     {"-7", 1},      {"2", 2},          {"99", 99},
      {"100", 100},  {"500", 100},   {"5.0", 5},   {"2.5", 10},    {"true", 10},      {"false", 10},
      {"\"5\"", 10}, {"null", 10},   {"[5]", 10},  {"1e300", 100}, {"-1e300", 1},    {"18446744073709551615", 100},
      {"-9223372036854775808", 1}, {"1e30", 100}, {"-1e19", 1}, {"100.5", 10},
  };
  for (const auto& c : cases) {
    json request = {{"cmd", "contacts-find"}, {"query", "x"}};
    // A null pointer leaves the field out, unlike the JSON null case.
    if (c.limit != nullptr) request["limit"] = json::parse(c.limit);
    EXPECT_EQ(ContactsCommands::limit(request), c.expected) << (c.limit ? c.limit : "absent");
  }
}

TEST_F(ContactsCommandsTest, FindTrimsSpacesAndTabsButNotLineBreaks) {
  people(json::parse(R"([{"id": "a", "given": "Ada"}])"));
  struct Case {
    json query;
    std::optional<std::string> searched;  // none: refused
  };
  // Leading and trailing spaces and tabs are trimmed, Unicode spaces included, but a line break is
  // kept. A query that is blank after trimming, or is not a string, is refused.
  const Case cases[] = {
      {" \tAda \t", "Ada"},
      {"\u00a0Ada\u3000", "Ada"},  // no-break and ideographic spaces are spaces too
      {"\nAda", "\nAda"},
      {"Ada Lovelace", "Ada Lovelace"},
      {"   ", std::nullopt},
      {"\t", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the fetch log so each case checks only its own fetches.
    store().clearRecords();
    json request = {{"cmd", "contacts-find"}, {"query", c.query}};
    if (!c.searched) {
      EXPECT_EQ(refusal([&] { ContactsCommands::find(request); }), "bad_request") << c.query;
      // A refusal happens before any fetch reaches the store.
      EXPECT_TRUE(store().fetches().empty()) << c.query;
      continue;
    }
    auto reply = ContactsCommands::find(request);
    EXPECT_EQ(reply["ok"], true) << c.query;
    ASSERT_FALSE(store().fetches().empty()) << c.query;
    // The first fetch carries the trimmed text.
    EXPECT_EQ(store().fetches()[0].predicate.text, *c.searched) << c.query;
  }
  // A request with no query field at all is refused too.
  EXPECT_EQ(refusal([] { ContactsCommands::find({{"cmd", "contacts-find"}}); }), "bad_request");
}

TEST_F(ContactsCommandsTest, ResolveNeedsAnArrayOfStrings) {
  // Refused: a missing handles field, a string, an array holding a number or null, and an object.
  const char* refused[] = {R"({"cmd":"contacts-resolve"})", R"({"cmd":"contacts-resolve","handles":"a@b.c"})",
                           R"({"cmd":"contacts-resolve","handles":["a@b.c", 5]})",
                           R"({"cmd":"contacts-resolve","handles":[null]})",
                           R"({"cmd":"contacts-resolve","handles":{"a":"b"}})"};
  for (const char* line : refused) {
    EXPECT_EQ(refusal([&] { ContactsCommands::resolve(json::parse(line)); }), "bad_request") << line;
  }
  // None of the refused requests fetched anything.
  EXPECT_TRUE(store().fetches().empty());

  people(json::parse(R"([{"id": "a", "given": "Ada", "emails": ["a@b.c"]}])"));
  EXPECT_EQ(ContactsCommands::resolve(json::parse(R"({"cmd":"contacts-resolve","handles":["a@b.c"]})")),
            (json{{"ok", true}, {"names", {{"a@b.c", "Ada"}}}}));
}

}  // namespace
}  // namespace orvik::test
