/*
 * Checks that appendArguments writes a GVariant tuple into an sd-bus message and that bodyOf reads
 * it back unchanged. Also checks that readCacheItems reads a toolkit's cache reply straight from a
 * message into CacheItem records. Messages are built and sealed on a bus attached to one end of a
 * socket pair and are never sent.
 */
#include "platform/linux/atspi/MessageBody.h"

#include "platform/linux/atspi/CacheItems.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik::atspi {
namespace {

// Messages need a connection to be made on; this one never carries them.
class MessageBodyTest : public ::testing::Test {
 protected:
  // The same descriptor serves as the bus's input and output. The other end stays open so the
  // connection remains usable until TearDown.
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    ASSERT_GE(sd_bus_new(&bus_), 0);
    ASSERT_GE(sd_bus_set_fd(bus_, fds_[0], fds_[0]), 0);
    ASSERT_GE(sd_bus_start(bus_), 0);
  }
  // sd_bus_close_unref closes and frees the bus; the peer end is closed separately because it was
  // never handed to the bus.
  void TearDown() override {
    sd_bus_close_unref(bus_);
    close(fds_[1]);
  }

  // A fresh call carrying `arguments`, sealed; null when they cannot be appended.
  sd_bus_message* sealed(GVariant* arguments, int& appended) {
    sd_bus_message* message = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(bus_, &message, ":1.1", "/a", "org.example.I", "M"), 0);
    appended = appendArguments(message, arguments);
    // Sealing, with cookie 1 and no timeout, makes the body readable. On any failure the message
    // is released, and because sd_bus_message_unref returns null, null is returned.
    if (appended < 0 || sd_bus_message_seal(message, 1, 0) < 0) message = sd_bus_message_unref(message);
    return message;
  }

  // Appends `arguments` to a fresh call, seals it and reads its body back.
  GVariant* roundTrip(GVariant* arguments, int& appended) {
    sd_bus_message* message = sealed(arguments, appended);
    // A null message yields a null body, and releasing a null message does nothing.
    GVariant* body = message ? bodyOf(message) : nullptr;
    sd_bus_message_unref(message);
    return body;
  }

  // Reads `text` (a GVariant tuple) as a toolkit's cache reply.
  bool cacheItems(const char* text, std::vector<CacheItem>& items) {
    // A text that fails to parse gives null; the check reports the text and the rest is skipped.
    GVariant* arguments = g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
    EXPECT_NE(arguments, nullptr) << text;
    int appended = 0;
    sd_bus_message* message = arguments ? sealed(arguments, appended) : nullptr;
    if (arguments) g_variant_unref(arguments);
    items.push_back({});  // what was there before is not kept
    // readCacheItems is only reached for a sealed message; otherwise the result is false.
    bool read = message && readCacheItems(message, items);
    sd_bus_message_unref(message);
    return read;
  }

  int fds_[2] = {-1, -1};
  sd_bus* bus_ = nullptr;
};

// Each text is parsed, passed through a sealed message and compared with g_variant_equal. The
// cases cover empty tuples, every fixed-size basic type, empty and filled arrays and dictionaries,
// variants, object paths, signatures and non-ASCII text.
TEST_F(MessageBodyTest, ValuesSurviveTheWayThroughAMessage) {
  const char* cases[] = {
      "()",
      "('org.a11y.atspi.Accessible', 'Name')",
      "(uint32 0,)",
      "(true, 2.5, int64 -7, uint64 9, byte 0x41, int16 -3, uint16 4)",
      "(@a(so) [],)",
      "(@au [], [int64 -1, 2], [byte 0x1, 0xff], [1.5, -2.0], [uint16 7], [true, false])",
      "([(':1.2', objectpath '/org/a11y/atspi/accessible/1')],)",
      "(@a{ss} {},)",
      "({'placeholder-text': 'Search', 'tag': ''},)",
      "(<['a', 'b']>,)",
      "(<(-1, 2, 30, 40)>,)",
      // One item of a toolkit's cache, as GTK 3 sends it.
      "(((':1.2', objectpath '/a/1'), (':1.2', objectpath '/a/root'), (':1.2', objectpath '/a/0'), 3, 0,"
      " ['org.a11y.atspi.Accessible'], 'OK', uint32 43, 'a button', [uint32 1, 0]),)",
      "(objectpath '/', signature 'a{sv}', @as [])",
      "('caf\u00e9 \U0001F600',)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    GError* error = nullptr;
    GVariant* arguments = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    ASSERT_NE(arguments, nullptr) << (error ? error->message : "");
    // The parsed value is sunk so it can be released explicitly, and the body read back is sunk
    // the same way.
    g_variant_ref_sink(arguments);
    int appended = 0;
    GVariant* body = roundTrip(arguments, appended);
    EXPECT_GE(appended, 0);
    ASSERT_NE(body, nullptr);
    g_variant_ref_sink(body);
    EXPECT_TRUE(g_variant_equal(arguments, body)) << g_variant_print(body, TRUE);
    g_variant_unref(body);
    g_variant_unref(arguments);
  }
}

// A maybe type cannot be written into a message, so appending returns a negative result and no
// body is produced.
TEST_F(MessageBodyTest, ValuesWithoutAWireFormAreRefused) {
  GVariant* arguments = g_variant_ref_sink(g_variant_parse(nullptr, "(@mi 5,)", nullptr, nullptr, nullptr));
  ASSERT_NE(arguments, nullptr);
  int appended = 0;
  GVariant* body = roundTrip(arguments, appended);
  EXPECT_LT(appended, 0);
  EXPECT_EQ(body, nullptr);
  g_variant_unref(arguments);
}

// Each cache item holds three (bus, path) pairs, an index, a child count, interface names, name,
// role, description and state words. The path comes from the first pair and the parent from the
// third. Interface names become bits, and state words are kept as given.
TEST_F(MessageBodyTest, CacheItemsAreReadStraightFromTheReply) {
  std::vector<CacheItem> items;
  ASSERT_TRUE(cacheItems(
      "([((':1.2', objectpath '/a/1'), (':1.2', objectpath '/a/root'), (':1.2', objectpath '/a/0'), 3, 2,"
      " ['org.a11y.atspi.Accessible', 'org.a11y.atspi.Action', 'org.a11y.atspi.Text'], 'Caf\u00e9', uint32 43,"
      " 'a button', [uint32 0x40000100, 0x1]),"
      " ((':1.2', objectpath '/a/2'), (':1.2', objectpath '/a/root'), (':1.2', objectpath '/a/1'), -1, -1,"
      " @as [], '', uint32 0, '', @au [])],)",
      items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/a/1");
  EXPECT_EQ(items[0].parent, "/a/0");
  EXPECT_EQ(items[0].index, 3);
  EXPECT_EQ(items[0].childCount, 2);
  EXPECT_TRUE(items[0].interfaces.has(Interface::Action));
  EXPECT_TRUE(items[0].interfaces.has(Interface::Text));
  EXPECT_FALSE(items[0].interfaces.has(Interface::Value));
  EXPECT_EQ(items[0].name, "Caf\u00e9");
  EXPECT_EQ(items[0].role, 43u);
  EXPECT_EQ(items[0].description, "a button");
  EXPECT_EQ(items[0].states, (std::vector<uint32_t>{0x40000100u, 0x1u}));
  EXPECT_EQ(items[1].path, "/a/2");
  EXPECT_EQ(items[1].parent, "/a/1");
  // A child count of minus one passes through unchanged.
  EXPECT_EQ(items[1].childCount, -1);
  EXPECT_EQ(items[1].interfaces.bits, 0u);
  EXPECT_TRUE(items[1].states.empty());

  // An empty array reads successfully and leaves no items.
  EXPECT_TRUE(cacheItems("(@a((so)(so)(so)iiassusau) [],)", items));
  EXPECT_TRUE(items.empty());
  // Older caches list each element's children instead of counting them.
  EXPECT_FALSE(cacheItems(
      "([((':1.2', objectpath '/a/1'), (':1.2', objectpath '/a/root'), (':1.2', objectpath '/a/0'),"
      " @a(so) [], @as [], '', uint32 0, '', @au [])],)",
      items));
  // The failed read still left the vector empty.
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace orvik::atspi
