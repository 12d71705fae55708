/*
 * Drives two X11Pasteboard instances opened as separate clients, ours_ and theirs_, against each
 * other and against command-line clipboard tools. The tests cover writing several types, including
 * an image large enough for incremental transfer. They also cover the change count moving when
 * ownership passes, an owner's data vanishing when it closes, and a read item written back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ProbeWindow.h"
#include "platform/linux/clipboard/X11Pasteboard.h"

namespace orvik::linux_clipboard {
namespace {

using testing::shell;
using Item = std::vector<std::pair<std::string, std::string>>;

// The pasteboard's single item, with every type read.
Item contents(platform::Pasteboard& pasteboard) {
  // Flattens every item into one list of type and data pairs; a type whose data could not be read
  // appears as "<unreadable>".
  Item read;
  for (const auto& item : pasteboard.items()) {
    for (const auto& [type, data] : item.types) read.emplace_back(type, data.value_or("<unreadable>"));
  }
  return read;
}

std::string largePicture() {
  // 3 MiB plus 17 bytes (3,145,745), each byte taken from its index times 7919 shifted right by 3,
  // so the bytes vary through the buffer.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

class X11PasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::joinDesktop()); }
  void SetUp() override {
    ours_ = X11Pasteboard::open();
    theirs_ = X11Pasteboard::open();  // another client
    ASSERT_TRUE(ours_ && theirs_);
  }
  std::shared_ptr<X11Pasteboard> ours_, theirs_;
};

TEST_F(X11PasteboardTest, AnotherClientReadsEveryTypeWeWrite) {
  std::string picture = largePicture();  // over the request size: INCR
  ASSERT_TRUE(ours_->writeItems(
      {{{platform::kPlainTextType, "caf\u00e9"}, {"text/html", "<b>caf\u00e9</b>"}, {"image/png", picture}}}));
  EXPECT_EQ(theirs_->stringForType(platform::kPlainTextType), "caf\u00e9");
  EXPECT_EQ(theirs_->stringForType("text/html"), "<b>caf\u00e9</b>");
  auto read = theirs_->stringForType("image/png");
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == picture) << read->size() << " bytes";
  // Clients of other toolkits read it too.
  EXPECT_EQ(shell("xclip -o -selection clipboard -t UTF8_STRING"), "caf\u00e9");
  EXPECT_EQ(shell("xclip -o -selection clipboard -t image/png | wc -c"), std::to_string(picture.size()) + "\n");
  // Plain text is offered as STRING only when it is ASCII.
  auto targets = shell("xclip -o -selection clipboard -t TARGETS");
  EXPECT_NE(targets.find("text/plain;charset=utf-8"), std::string::npos) << targets;
  // The first "STRING\n" found must be the tail of "UTF8_STRING\n", 5 characters in, so no STRING
  // target is listed before it.
  EXPECT_EQ(targets.find("STRING\n"), targets.find("UTF8_STRING\n") + 5) << targets;
}

TEST_F(X11PasteboardTest, ChangeCountMovesWithEveryNewOwner) {
  int64_t before = ours_->changeCount();
  int64_t cleared = ours_->clearContents();
  EXPECT_GT(cleared, before);
  EXPECT_TRUE(ours_->items().empty());
  EXPECT_EQ(theirs_->stringForType(platform::kPlainTextType), std::nullopt);
  ASSERT_TRUE(theirs_->writeItems({{{platform::kPlainTextType, "theirs"}}}));
  // Waits up to about 100 ms for ours_ to notice that theirs_ took ownership.
  for (int i = 0; i < 100 && ours_->changeCount() == cleared; ++i) usleep(1000);
  EXPECT_GT(ours_->changeCount(), cleared);
  EXPECT_EQ(ours_->stringForType(platform::kPlainTextType), "theirs");
  // An owner that goes away takes its data along.
  theirs_.reset();
  // Waits up to about 100 ms for the text to disappear once theirs_ has closed.
  for (int i = 0; i < 100 && ours_->stringForType(platform::kPlainTextType); ++i) usleep(1000);
  EXPECT_TRUE(ours_->items().empty());
}

TEST_F(X11PasteboardTest, WhatWasReadWritesBackExactly) {
  std::string picture = largePicture();
  ASSERT_TRUE(theirs_->writeItems({{{"text/plain", "plain"}, {"text/html", "<i>x</i>"}, {"image/png", picture}}}));
  Item before = contents(*ours_);
  ASSERT_EQ(before.size(), 3u);
  // Takes ownership with other text first, so the later write-back really has to restore all three
  // types.
  ASSERT_TRUE(ours_->writeItems({{{platform::kPlainTextType, "copied"}}}));
  EXPECT_EQ(theirs_->stringForType(platform::kPlainTextType), "copied");
  ours_->clearContents();
  ASSERT_TRUE(ours_->writeItems({before}));
  EXPECT_TRUE(contents(*theirs_) == before);
}

}  // namespace
}  // namespace orvik::linux_clipboard
