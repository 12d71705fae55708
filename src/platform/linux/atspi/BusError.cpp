#include "platform/linux/atspi/BusError.h"

#include <cstring>

namespace orvik::atspi {

Fault classify(const GError* error) {
  if (!error) return Fault::None;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Fault::TimedOut;
  // A closed connection: the bus itself went away; nothing can be reached.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return Fault::TimedOut;
  if (error->domain != G_DBUS_ERROR) return Fault::Failed;
  gchar* remote = g_dbus_error_get_remote_error(error);
  Fault fault = Fault::Failed;
  if (remote) {
    static constexpr struct {
      const char* name;
      Fault fault;
    } kNames[] = {
        {"org.freedesktop.DBus.Error.UnknownObject", Fault::Gone},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", Fault::Gone},
        {"org.freedesktop.DBus.Error.ServiceUnknown", Fault::Gone},
        {"org.freedesktop.DBus.Error.UnknownMethod", Fault::Unsupported},
        {"org.freedesktop.DBus.Error.UnknownInterface", Fault::Unsupported},
        {"org.freedesktop.DBus.Error.UnknownProperty", Fault::Unsupported},
        // GDBus answers a Properties.Get of a property it does not know so.
        {"org.freedesktop.DBus.Error.InvalidArgs", Fault::Unsupported},
        {"org.freedesktop.DBus.Error.NoReply", Fault::TimedOut},
        {"org.freedesktop.DBus.Error.Timeout", Fault::TimedOut},
        {"org.freedesktop.DBus.Error.TimedOut", Fault::TimedOut},
    };
    for (const auto& entry : kNames) {
      if (std::strcmp(remote, entry.name) == 0) fault = entry.fault;
    }
    g_free(remote);
    return fault;
  }
  switch (error->code) {
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
      return Fault::Gone;
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_PROPERTY:
    case G_DBUS_ERROR_INVALID_ARGS:
      return Fault::Unsupported;
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
      return Fault::TimedOut;
    default:
      return Fault::Failed;
  }
}

platform::AXError axError(Fault fault, platform::AXError unsupported) {
  namespace ax = platform::ax;
  switch (fault) {
    case Fault::None:
      return ax::kSuccess;
    case Fault::Gone:
      return ax::kInvalidUIElement;
    case Fault::Unsupported:
      return unsupported;
    case Fault::TimedOut:
      return ax::kCannotComplete;
    case Fault::Failed:
      return ax::kFailure;
  }
  return ax::kFailure;
}

}  // namespace orvik::atspi
