#pragma once
// A gtest fixture over a fresh simulated desktop, installed as the platform
// for each test, with a fresh server state and the snapshot table emptied so
// that no snapshot or remembered click leaks from one test into the next.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper/protocol/ServerState.h"
#include "platform/sim/core/Desktop.h"

namespace orvik::testing {

class SimDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;

  sim::Desktop& desktop() { return *desktop_; }
  sim::World& world() { return desktop_->world(); }
  // Loads a world document (JSON text or value).
  void load(const char* worldJson);
  void load(const nlohmann::json& world);
  sim::NodeId node(const std::string& name);
  platform::AXElement element(const std::string& name);
  // The details of the posted events, in order.
  std::vector<nlohmann::json> events();

  // What the server keeps between requests; event lines are dropped.
  ServerState state{[](const support::Json&) {}};

 private:
  std::shared_ptr<sim::Desktop> desktop_;
};

}  // namespace orvik::testing
