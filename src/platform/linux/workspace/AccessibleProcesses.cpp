/*
 * Asks the AT-SPI2 accessibility bus which processes registered accessible applications, and reads
 * or sets the session's accessibility switch. Each public call takes the mutex. bus() then
 * connects on demand, with the address from AT_SPI_BUS_ADDRESS or from the session bus's
 * org.a11y.Bus, and drops a closed connection to build a new one. The session connection is kept
 * for the status property, and the destructor releases both connections.
 */
#include "platform/linux/workspace/AccessibleProcesses.h"

#include <cstdlib>

namespace orvik::linux_desktop {
namespace {

constexpr int kCallTimeoutMs = 1000;

// A synchronous call that swallows any error, so callers see only a null reply. NO_AUTO_START
// leaves a service that is not already running unstarted, and a non-null replyType makes GDBus
// reject a reply of another type.
GVariant* call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* arguments, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

}  // namespace

AccessibleProcesses::~AccessibleProcesses() {
  if (bus_) g_object_unref(bus_);
  if (session_) g_object_unref(session_);
}

std::optional<std::string> AccessibleProcesses::busAddress(GDBusConnection* session) {
  // The environment variable wins and needs no session bus; an empty value counts as unset.
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::string(address);
  if (!session) return std::nullopt;
  GVariant* reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string result = address ? address : "";
  g_variant_unref(reply);
  if (result.empty()) return std::nullopt;
  return result;
}

GDBusConnection* AccessibleProcesses::bus() {
  // A live connection is reused; a closed one is released and a new one is made below, so a
  // restarted bus is reached again.
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  if (bus_) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  // A failed session connection stays null, so busAddress then depends on the environment
  // variable; the connection is tried again on each later call.
  if (!session_) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto address = busAddress(session_);
  if (!address) return nullptr;
  // These flags make the connection authenticate as a client and register on the bus as a
  // message-bus client, so the registry and org.freedesktop.DBus can be called through it.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, nullptr);
  return bus_;
}

std::vector<pid_t> AccessibleProcesses::pids() {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  GDBusConnection* connection = bus();
  if (!connection) return pids;
  // The registry root's children are the applications, each given as a bus name and an object
  // path; only the name is used, to ask the bus daemon for the process behind it.
  GVariant* children = call(connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                            "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
  if (!children) return pids;
  GVariantIter* iter = nullptr;
  g_variant_get(children, "(a(so))", &iter);
  const char* name = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) {
    GVariant* pid = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    // A name that left the bus, or whose pid cannot be read, is skipped rather than failing the
    // whole list; a pid of zero is dropped too.
    if (!pid) continue;
    guint32 value = 0;
    g_variant_get(pid, "(u)", &value);
    g_variant_unref(pid);
    if (value > 0) pids.push_back(static_cast<pid_t>(value));
  }
  g_variant_iter_free(iter);
  g_variant_unref(children);
  return pids;
}

bool AccessibleProcesses::reachableAndEnabled() {
  std::lock_guard lock(mutex_);
  if (!bus()) return false;
  // The status property is on the session bus's org.a11y.Bus object, not on the accessibility bus,
  // which only has to be reachable.
  GVariant* reply = call(session_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
  // Without a session bus to ask (an accessibility bus given by address),
  // reaching the bus is all there is to know.
  if (!reply) return session_ == nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value that is not a boolean counts as disabled.
  bool enabled = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

bool AccessibleProcesses::enable() {
  std::lock_guard lock(mutex_);
  // Setting the switch needs only the session bus, not the accessibility bus; a connection made
  // here is kept for later calls.
  if (!session_) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session_) return false;
  GVariant* reply = call(session_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr);
  // Set answers with an empty tuple, so only whether a reply came matters.
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace orvik::linux_desktop
