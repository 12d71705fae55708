#include "SimDesktopTest.h"

#include <stdexcept>

#include "helper/apps/AppSnapshots.h"

namespace orvik::testing {

void SimDesktopTest::SetUp() {
  desktop_ = sim::Desktop::install();
  AppSnapshots::clear();
}

void SimDesktopTest::load(const char* worldJson) { load(nlohmann::json::parse(worldJson)); }

void SimDesktopTest::load(const nlohmann::json& world) { desktop_->load(world); }

sim::NodeId SimDesktopTest::node(const std::string& name) {
  auto id = world().nodeNamed(name);
  if (!id) throw std::runtime_error("no element named " + name);
  return *id;
}

platform::AXElement SimDesktopTest::element(const std::string& name) { return world().elementOf(node(name)); }

std::vector<nlohmann::json> SimDesktopTest::events() {
  std::vector<nlohmann::json> details;
  for (const auto& entry : world().log("event")) details.push_back(entry.detail);
  return details;
}

}  // namespace orvik::testing
