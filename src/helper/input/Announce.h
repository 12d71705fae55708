#pragma once
// Announcements through the system's assistive technologies.
#include <map>
#include <string>

#include "support/Json.h"

namespace orvik::Announce {

// Priority word → platform priority level.
const std::map<std::string, int>& priorities();

// Posts the announcement; replies {"ok": true}. Whether anything was spoken
// is not observable. Main thread.
support::Json post(const std::string& text, int priority);

}  // namespace orvik::Announce
