#pragma once
// Time stamps of hot-key event lines.
#include <optional>

#include "platform/Events.h"
#include "support/Json.h"

namespace orvik::Clock {

// The dictionary with "at_ns" = the event's own time stamp, when there is an
// event and its time stamp is not 0.
support::Json line(support::Json dictionary, const std::optional<platform::Event>& event);

}  // namespace orvik::Clock
