#include "helper/hotkeys/EventStamp.h"

namespace orvik::EventStamp {

support::Json line(support::Json dictionary, const std::optional<platform::Event>& event) {
  if (event && event->timestampNs != 0) dictionary["at_ns"] = event->timestampNs;
  return dictionary;
}

}  // namespace orvik::EventStamp
