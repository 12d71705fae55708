// Remembered insertion targets: what is remembered, and every change that
// makes a token stale.
#include <gtest/gtest.h>

#include "focus/FocusWorld.h"

namespace orvik {
namespace {

using nlohmann::json;

class TargetTest : public testing::FocusWorld {};

TEST_F(TargetTest, AnUnchangedFieldStaysInsertable) {
  start();
  auto token = remember();
  ASSERT_TRUE(token);
  EXPECT_EQ(Target::field(*token), world().elementOf(node("field")));
  EXPECT_EQ(Target::selectionPID(*token), 10);
  EXPECT_EQ(Target::field(*token), world().elementOf(node("field")));  // checking does not use it up
}

TEST_F(TargetTest, ChangesMakeTheTokenStale) {
  struct Case {
    const char* name;
    std::function<void(TargetTest&)> change;
  } cases[] = {
      {"typed a character", [](TargetTest& t) { t.set("field", "AXValue", "Hello worldx"); }},
      {"moved the caret", [](TargetTest& t) { t.set("field", "AXSelectedTextRange", {{"range", {3, 0}}}); }},
      {"focused another field", [](TargetTest& t) { t.control({{"cmd", "focus-element"}, {"element", "other-field"}}); }},
      {"switched application", [](TargetTest& t) { t.control({{"cmd", "activate"}, {"pid", 11}}); }},
      {"secure input", [](TargetTest& t) { t.control({{"cmd", "secure-input"}, {"on", true}}); }},
      {"opened another window",
       [](TargetTest& t) {
         t.control({{"cmd", "open-window"}, {"pid", 10}, {"window", {{"title", "New"}, {"frame", {0, 0, 100, 100}}}}});
       }},
  };
  for (auto& c : cases) {
    fresh();
    Target::captured().reset();
    start();
    auto token = remember();
    ASSERT_TRUE(token) << c.name;
    c.change(*this);
    EXPECT_FALSE(Target::field(*token)) << c.name;
    // A field with an insertion record must be unchanged for its selection too.
    EXPECT_FALSE(Target::selectionPID(*token)) << c.name;
  }
}

TEST_F(TargetTest, TokensMatchExactlyAndOnlyTheLatest) {
  start();
  auto first = remember();
  auto second = remember();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(Target::field(*first));
  EXPECT_FALSE(Target::field("never-issued"));
  std::string lower = *second;
  for (auto& c : lower) c = char(std::tolower(c));
  EXPECT_FALSE(Target::field(lower));
  EXPECT_TRUE(Target::field(*second));
}

TEST_F(TargetTest, WhatCannotBeRemembered) {
  start();
  control({{"cmd", "focus-element"}, {"element", "password"}});
  EXPECT_FALSE(remember());
  control({{"cmd", "focus-element"}, {"element", "field"}});
  control({{"cmd", "secure-input"}, {"on", true}});
  EXPECT_FALSE(remember());

  fresh();
  world_["apps"][2]["windows"][0]["children"][0]["url"] = "about:blank";
  start(20);
  EXPECT_FALSE(remember(20));  // a browser target must be tied to a page
}

TEST_F(TargetTest, APageElementIsReadableButNeverInsertable) {
  start(20);
  auto token = remember(20);
  ASSERT_TRUE(token);
  EXPECT_FALSE(Target::captured()->insertion);
  EXPECT_FALSE(Target::field(*token));
  EXPECT_EQ(Target::selectionPID(*token), 20);
  // Another page in the same window.
  set("web", "AXURL", {{"url", "https://mail.example.com/sent"}});
  EXPECT_FALSE(Target::selectionPID(*token));
  set("web", "AXURL", {{"url", "https://mail.example.com/inbox"}});
  EXPECT_EQ(Target::selectionPID(*token), 20);  // a failed check does not end the target
}

}  // namespace
}  // namespace orvik
