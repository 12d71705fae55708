// Blocklist parsing and matching, private-window marks and the capture
// decision: pure rules, checked as tables.
#include <gtest/gtest.h>

#include "helper/screen/Blocklist.h"
#include "helper/screen/Browsers.h"
#include "helper/screen/WebAddress.h"

namespace orvik {
namespace {

using support::Json;

// A minimal RunningApp with a fixed pid in which only the name and the bundle identifier can be
// set, so blocklist matching can be tested without a desktop.
class App : public platform::RunningApp {
 public:
  App(std::optional<std::string> name, std::optional<std::string> bundleId)
      : name_(std::move(name)), bundleId_(std::move(bundleId)) {}
  pid_t pid() const override { return 1; }
  std::optional<std::string> localizedName() const override { return name_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleId_; }
  std::optional<std::string> bundlePath() const override { return std::nullopt; }
  bool isActive() const override { return false; }
  bool isHidden() const override { return false; }
  bool isTerminated() const override { return false; }
  platform::ActivationPolicy activationPolicy() const override { return platform::ActivationPolicy::Regular; }
  bool activate() override { return false; }

 private:
  std::optional<std::string> name_, bundleId_;
};

TEST(Blocklist, ParsesOnlyObjectsOfStringArrays) {
  struct Case {
    const char* json;
    bool valid;
  } cases[] = {
      {R"({})", true},
      {R"({"apps": []})", true},
      {R"({"apps": ["Mail"], "hosts": ["Bank.com"]})", true},
      {R"({"apps": "Mail"})", false},
      {R"({"hosts": ["ok", 3]})", false},
      {R"(null)", false},
      {R"([])", false},
      {R"("apps")", false},
      {R"({"apps": null})", false},
  };
  // Only an object whose apps and hosts members, when present, are arrays of strings will parse.
  // null, arrays, plain strings, a null member or a non-string element all give no list.
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(Blocklist::parse(&value).has_value(), c.valid) << c.json;
  }
  // A null pointer means no blocklist was sent and yields an empty list, unlike a JSON null, which
  // is rejected.
  auto absent = Blocklist::parse(nullptr);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->apps.empty() && absent->hosts.empty());
  Json mixed = Json::parse(R"({"apps": ["MAIL", " Notes"], "hosts": ["Bank.COM"]})");
  auto parsed = Blocklist::parse(&mixed);
  EXPECT_EQ(parsed->apps, (std::vector<std::string>{"mail", " notes"}));  // lower-cased, not trimmed
  EXPECT_EQ(parsed->hosts, (std::vector<std::string>{"bank.com"}));
}

TEST(Blocklist, MatchesNamePrefixesAndWholeBundleIdentifiers) {
  struct Case {
    std::vector<std::string> apps;
    std::optional<std::string> name, bundleId;
    bool blocked;
  } cases[] = {
      {{}, "Mail", "com.apple.mail", false},
      {{"mail"}, "Mail", "com.x", true},
      {{"ma"}, "Mail", "com.x", true},                   // a prefix of the name
      {{"com.apple"}, "Notes", "com.apple.notes", false},  // a prefix of the identifier is not enough
      {{"com.apple.notes"}, "Notes", "com.apple.Notes", true},
      {{""}, "Anything", std::nullopt, true},            // the empty entry blocks every named app
      {{""}, std::nullopt, "com.x", false},
      {{"ail"}, "Mail", "com.x", false},
  };
  // An apps entry blocks an app when it is a prefix of the app's name ignoring case, or when it
  // equals the whole bundle identifier ignoring case. So "ma" blocks Mail, "com.apple" does not
  // block com.apple.notes, and "ail" matches nothing. The empty entry is a prefix of every name
  // but never equals a bundle identifier.
  for (const auto& c : cases) {
    Json apps = c.apps;
    Json value = {{"apps", apps}};
    auto list = Blocklist::parse(&value);
    EXPECT_EQ(list->blocksApp(App(c.name, c.bundleId)), c.blocked) << apps.dump() << " " << c.name.value_or("-");
  }
  // Entries are lower-cased when parsed, so MAIL matches the name mail.
  Json capitals = {{"apps", {"MAIL"}}};
  EXPECT_TRUE(Blocklist::parse(&capitals)->blocksApp(App("mail", std::nullopt)));
}

TEST(Blocklist, HostsCoverThemselvesAndSubdomainsOnly) {
  Json value = {{"hosts", {"bank.com"}}};
  auto list = *Blocklist::parse(&value);
  struct Case {
    const char* host;
    bool blocked;
  } cases[] = {{"bank.com", true},     {"BANK.com", true},  {"bank.com.", true}, {"bank.com...", true},
               {"www.bank.com", true}, {"a.b.bank.com", true}, {"mybank.com", false}, {"bank.com.evil", false},
               {"com", false}};
  // A host is blocked when, ignoring case and trailing dots, it equals bank.com or ends in
  // ".bank.com". So mybank.com, bank.com.evil and the bare parent com all pass.
  for (const auto& c : cases) EXPECT_EQ(list.blocksHost(c.host), c.blocked) << c.host;
}

TEST(Browsers, PrivateTitleEndsWithAMarkInAnyCase) {
  struct Case {
    const char* title;
    bool isPrivate;
  } cases[] = {{"Docs - Incognito", true},
               {"Docs \u2014 INCOGNITO", true},
               {"Docs (InPrivate)", true},
               {"Bank - Private Browsing", true},
               {"News \u2014 private", true},
               {"Private notes", false},
               {"incognito mode explained - Wiki", false},
               {"Docs -incognito", false},
               {"", false}};
  // A title is private only when it ends in a mark (Incognito, InPrivate, Private Browsing or
  // private), in any case, set off by a spaced dash, an em dash or parentheses. A mark at the
  // start, or a dash with no space after it, does not count.
  for (const auto& c : cases) EXPECT_EQ(Browsers::hasPrivateTitle(c.title), c.isPrivate) << c.title;
  // A label must be exactly a mark once the surrounding whitespace is trimmed, so "private tab"
  // does not count.
  EXPECT_TRUE(Browsers::isPrivateLabel("  Private Browsing\n"));
  EXPECT_FALSE(Browsers::isPrivateLabel("private tab"));
}

TEST(Browsers, CaptureRefusal) {
  using O = std::optional<std::string>;
  struct Case {
    O bundleId, title;
    bool saysPrivate, scanCompleted;
    O expected;
  } cases[] = {
      {"org.mozilla.firefox", O(), false, false, "unchecked_browser"},
      {"ORG.MOZILLA.FIREFOX", O(), false, false, "unchecked_browser"},
      {"org.mozilla.firefox", "Mail - Private Browsing", false, false, "private_window"},
      {"com.google.Chrome", "Docs - Incognito", false, true, "private_window"},
      {"com.google.Chrome", "Docs", true, true, "private_window"},
      {"com.google.Chrome", "Docs", false, false, "private_window"},  // not fully checked
      {"com.google.Chrome", "Docs", false, true, O()},
      {"com.apple.Safari", "Docs", false, false, "private_window"},
      {"com.example.editor", "Notes", false, false, O()},
      {O(), O(), false, false, O()},
      {O(), "x (private)", false, false, "private_window"},
  };
  // A private title wins over everything, even over the unchecked-browser code. Scanned browsers
  // are refused as private when the scan found a private mark or did not complete. The unchecked
  // bundle, matched in any case, gives unchecked_browser, and other or unknown bundles with a
  // plain title are allowed.
  for (const auto& c : cases) {
    EXPECT_EQ(Browsers::captureRefusal(c.bundleId, c.title, c.saysPrivate, c.scanCompleted), c.expected)
        << c.bundleId.value_or("-") << " / " << c.title.value_or("-");
  }
}

TEST(WebAddress, HostAndScheme) {
  // host drops the user info, port, path, query and fragment, keeps the original case and removes
  // IPv6 brackets. about: and file: addresses have no host. scheme is lower-cased and is absent
  // when the text has no scheme.
  EXPECT_EQ(WebAddress::host("https://user:pw@Www.Bank.com:8443/x?y#z"), "Www.Bank.com");
  EXPECT_EQ(WebAddress::host("http://[::1]:80/"), "::1");
  EXPECT_EQ(WebAddress::host("about:blank"), std::nullopt);
  EXPECT_EQ(WebAddress::host("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(WebAddress::scheme("HTTPS://a"), "https");
  EXPECT_EQ(WebAddress::scheme("no scheme here"), std::nullopt);
}

}  // namespace
}  // namespace orvik
