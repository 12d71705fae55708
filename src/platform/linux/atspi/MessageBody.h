#pragma once
// Moving values between sd-bus messages and the GVariants the readers use.
// Calls are built with GVariant arguments and replies are read as GVariant
// tuples, so the transport can change without touching what reads them.
#include <glib.h>
#include <systemd/sd-bus.h>

namespace orvik::atspi {

// Appends the children of `arguments` (a tuple, or null for none) to `message`.
// Returns a negative errno when a value has no D-Bus form.
int appendArguments(sd_bus_message* message, GVariant* arguments);

// The body of `message` as one new tuple (floating), or null when the body
// cannot be read (a malformed message).
GVariant* bodyOf(sd_bus_message* message);

}  // namespace orvik::atspi
