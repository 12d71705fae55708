/*
 * An Announcer that holds the shared World and, instead of speaking, writes each announcement to
 * that world's log, where the "log" control command can read it back.
 */
#pragma once
// Announcements, recorded in the world's log.
#include <memory>

#include "platform/Announcer.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimAnnouncer : public platform::Announcer {
 public:
  explicit SimAnnouncer(std::shared_ptr<World> world) : world_(std::move(world)) {}
  void postAnnouncement(const std::string& text, int priority) override;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
