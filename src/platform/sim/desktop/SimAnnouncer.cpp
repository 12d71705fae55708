/*
 * Announcements are not spoken; each one becomes an "announcement" log entry holding its text and
 * priority.
 */
#include "platform/sim/desktop/SimAnnouncer.h"

namespace orvik::sim {

void SimAnnouncer::postAnnouncement(const std::string& text, int priority) {
  world_->record("announcement", {{"text", text}, {"priority", priority}});
}

}  // namespace orvik::sim
