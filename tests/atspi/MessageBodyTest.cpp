#include "platform/linux/atspi/MessageBody.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik::atspi {
namespace {

// Messages need a connection to be made on; this one never carries them.
class MessageBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    ASSERT_GE(sd_bus_new(&bus_), 0);
    ASSERT_GE(sd_bus_set_fd(bus_, fds_[0], fds_[0]), 0);
    ASSERT_GE(sd_bus_start(bus_), 0);
  }
  void TearDown() override {
    sd_bus_close_unref(bus_);
    close(fds_[1]);
  }

  // Appends `arguments` to a fresh call, seals it and reads its body back.
  GVariant* roundTrip(GVariant* arguments, int& appended) {
    sd_bus_message* message = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(bus_, &message, ":1.1", "/a", "org.example.I", "M"), 0);
    appended = appendArguments(message, arguments);
    GVariant* body = nullptr;
    if (appended >= 0 && sd_bus_message_seal(message, 1, 0) >= 0) body = bodyOf(message);
    sd_bus_message_unref(message);
    return body;
  }

  int fds_[2] = {-1, -1};
  sd_bus* bus_ = nullptr;
};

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

TEST_F(MessageBodyTest, ValuesWithoutAWireFormAreRefused) {
  GVariant* arguments = g_variant_ref_sink(g_variant_parse(nullptr, "(@mi 5,)", nullptr, nullptr, nullptr));
  ASSERT_NE(arguments, nullptr);
  int appended = 0;
  GVariant* body = roundTrip(arguments, appended);
  EXPECT_LT(appended, 0);
  EXPECT_EQ(body, nullptr);
  g_variant_unref(arguments);
}

}  // namespace
}  // namespace orvik::atspi
