/*
 * Tells whether the session bus lists a name. It opens a private connection to the address in
 * DBUS_SESSION_BUS_ADDRESS, asks the bus daemon for its owned names and then its activatable ones,
 * and closes the connection before answering.
 */
#include "platform/linux/stores/SessionBusNames.h"

#include <cstdlib>
#include <cstring>

#include <gio/gio.h>

namespace orvik::linux_stores {
namespace {

constexpr int kBusTimeoutMs = 2000;

GVariant* busCall(GDBusConnection* bus, const char* method, GVariant* arguments) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                                     nullptr);
}

}  // namespace

bool sessionBusOffers(const std::string& name, bool orLater) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty address answers false; no other way of finding a bus is tried.
  if (address == nullptr || address[0] == '\0') return false;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return false;
  auto wanted = [&](const char* offered) {
    // The prefix test compares only name.size() characters, so with orLater "A" matches both "A"
    // and "AB".
    return orLater ? std::strncmp(offered, name.c_str(), name.size()) == 0 : name == offered;
  };
  bool found = false;
  // Activatable names are asked only when no owned name matched, and a call that fails or times
  // out just moves on to the next list.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GVariant* reply = busCall(bus, method, nullptr);
    if (reply == nullptr) continue;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const char* offered = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &offered)) found = wanted(offered);
    g_variant_iter_free(names);
    g_variant_unref(reply);
    if (found) break;
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return found;
}

}  // namespace orvik::linux_stores
