#pragma once
// Time stamps of hot-key event lines: the time the user pressed, not the
// time the line was written.
#include <optional>

#include "platform/Events.h"
#include "support/Json.h"

namespace orvik::EventStamp {

// The dictionary with "at_ns" = the event's own time stamp, when there is an
// event and its time stamp is not 0.
support::Json line(support::Json dictionary, const std::optional<platform::Event>& event);

}  // namespace orvik::EventStamp
