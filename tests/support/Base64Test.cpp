#include "support/Base64.h"

#include <gtest/gtest.h>

namespace orvik::support {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, KnownVectorsBothWays) {
  // RFC 4648 test vectors, plus bytes that use '+' and '/'.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {bytesOf(""), ""},
      {bytesOf("f"), "Zg=="},
      {bytesOf("fo"), "Zm8="},
      {bytesOf("foo"), "Zm9v"},
      {bytesOf("foob"), "Zm9vYg=="},
      {bytesOf("fooba"), "Zm9vYmE="},
      {bytesOf("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff, 0xbf}, "+/+/"},
      {{0x00, 0x00}, "AAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, LongInputHasNoLineBreaks) {
  std::vector<uint8_t> bytes(3000, 0xAB);
  auto text = base64Encode(bytes);
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(base64Decode(text), bytes);
}

TEST(Base64, StrictDecodingRejects) {
  const char* cases[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm9v\n",    // whitespace
      "Zm 9v",     // whitespace
      "Zm-_",      // URL-safe alphabet
      "Z===",      // too much padding
      "====",      // only padding
      "Zg==Zm9v",  // padding in the middle
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zm9v\xC3\xA9" "AA",  // non-ASCII
  };
  for (const char* text : cases) EXPECT_FALSE(base64Decode(text)) << text;
}

}  // namespace
}  // namespace orvik::support
