#pragma once
// Whether the session bus offers a service, asked without starting it: a
// store probes this before it talks to a desktop service, so that asking for
// a status never launches one.
#include <string>

namespace orvik::linux_stores {

// True when the session bus (DBUS_SESSION_BUS_ADDRESS; never autolaunched)
// has a name owned, or can start one on first use, that is `name` or, with
// `orLater`, begins with it (services that put their interface version at
// the end of their name: "…dataserver.Sources" finds "…dataserver.Sources5").
bool sessionBusOffers(const std::string& name, bool orLater = false);

}  // namespace orvik::linux_stores
