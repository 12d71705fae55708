#include "platform/linux/atspi/BusError.h"

#include <gtest/gtest.h>

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;

Fault remote(const char* name) {
  GError* error = g_dbus_error_new_for_dbus_error(name, "message");
  Fault fault = classify(error);
  g_error_free(error);
  return fault;
}

TEST(BusError, RemoteErrorNamesReadAsAccessibilityErrors) {
  struct Case {
    const char* name;
    Fault fault;
    platform::AXError code;
  } cases[] = {
      {"org.freedesktop.DBus.Error.UnknownObject", Fault::Gone, ax::kInvalidUIElement},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Fault::Gone, ax::kInvalidUIElement},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Fault::Gone, ax::kInvalidUIElement},
      {"org.freedesktop.DBus.Error.UnknownMethod", Fault::Unsupported, ax::kAttributeUnsupported},
      {"org.freedesktop.DBus.Error.UnknownInterface", Fault::Unsupported, ax::kAttributeUnsupported},
      {"org.freedesktop.DBus.Error.UnknownProperty", Fault::Unsupported, ax::kAttributeUnsupported},
      {"org.freedesktop.DBus.Error.InvalidArgs", Fault::Unsupported, ax::kAttributeUnsupported},
      {"org.freedesktop.DBus.Error.NoReply", Fault::TimedOut, ax::kCannotComplete},
      {"org.freedesktop.DBus.Error.Failed", Fault::Failed, ax::kFailure},
      {"com.example.Application.Crashed", Fault::Failed, ax::kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remote(c.name), c.fault);
    EXPECT_EQ(axError(remote(c.name)), c.code);
  }
}

TEST(BusError, LocalTimeOutAndClosedBusCannotComplete) {
  GError* timedOut = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached");
  GError* closed = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "closed");
  EXPECT_EQ(axError(classify(timedOut)), ax::kCannotComplete);
  EXPECT_EQ(axError(classify(closed)), ax::kCannotComplete);
  g_error_free(timedOut);
  g_error_free(closed);
  EXPECT_EQ(classify(nullptr), Fault::None);
}

TEST(BusError, UnsupportedActionsHaveTheirOwnCode) {
  EXPECT_EQ(axError(Fault::Unsupported, ax::kActionUnsupported), ax::kActionUnsupported);
  EXPECT_EQ(axError(Fault::Gone, ax::kActionUnsupported), ax::kInvalidUIElement);
}

}  // namespace
}  // namespace orvik::atspi
