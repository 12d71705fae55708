/*
 * Copies the line and adds "at_ns" only for a present event with a non-zero time stamp.
 */
#include "helper/input/Clock.h"

namespace orvik::Clock {

support::Json line(support::Json dictionary, const std::optional<platform::Event>& event) {
  if (event && event->timestampNs != 0) dictionary["at_ns"] = event->timestampNs;
  return dictionary;
}

}  // namespace orvik::Clock
