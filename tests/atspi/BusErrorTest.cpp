/*
 * Checks how classifyName sorts D-Bus error names into Faults and how axError turns a Fault into a
 * platform::AXError. Missing objects, owners or services read as Gone. Missing methods, interfaces
 * or properties and invalid arguments read as Unsupported, no reply as TimedOut, and any other
 * name, including one from an application, as Failed.
 */
#include "platform/linux/atspi/BusError.h"

#include <gtest/gtest.h>

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;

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
  // SCOPED_TRACE names the error in any failure from this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyName(c.name), c.fault);
    EXPECT_EQ(axError(classifyName(c.name)), c.code);
  }
}

// classifyName accepts a null name and treats it like any unknown one.
TEST(BusError, AnErrorWithoutANameIsAFailure) { EXPECT_EQ(classifyName(nullptr), Fault::Failed); }

// The second argument replaces the code for Unsupported only; other faults keep their own code.
TEST(BusError, UnsupportedActionsHaveTheirOwnCode) {
  EXPECT_EQ(axError(Fault::Unsupported, ax::kActionUnsupported), ax::kActionUnsupported);
  EXPECT_EQ(axError(Fault::Gone, ax::kActionUnsupported), ax::kInvalidUIElement);
}

}  // namespace
}  // namespace orvik::atspi
