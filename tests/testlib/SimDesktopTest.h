#pragma once
// A gtest fixture over a fresh simulated desktop, installed as the platform
// for each test, with a fresh server state, the snapshot table emptied (so
// that no snapshot or remembered click leaks from one test into the next)
// and a private temporary directory (TMPDIR) so that left-over files show.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper/protocol/ServerState.h"
#include "platform/sim/core/Desktop.h"

namespace orvik::testing {

class SimDesktopTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Public, so that tables of cases can arrange the desktop from outside.

  sim::Desktop& desktop() { return *desktop_; }
  sim::World& world() { return desktop_->world(); }
  // A new empty desktop within the same test (for tables of worlds).
  void fresh();
  // Loads a world document (JSON text or value).
  void load(const char* worldJson);
  void load(const std::string& worldJson) { load(worldJson.c_str()); }
  void load(const nlohmann::json& world);
  nlohmann::json control(const nlohmann::json& command) { return desktop_->control(command); }
  sim::NodeId node(const std::string& name);
  platform::AXElement element(const std::string& name);
  // The details of the posted events, in order.
  std::vector<nlohmann::json> events();
  // Files left in the private temporary directory.
  std::vector<std::string> leftovers() const;

  // What the server keeps between requests; event lines are dropped.
  ServerState state{[](const support::Json&) {}};
  std::filesystem::path temporary;

 private:
  std::shared_ptr<sim::Desktop> desktop_;
  std::string previousTmp_;
  bool hadTmp_ = false;
};

}  // namespace orvik::testing
