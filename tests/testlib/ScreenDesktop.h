#pragma once
// A fresh simulated desktop per test, described in a few lines of JSON, with
// a private temporary directory (TMPDIR) so that left-over files show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/protocol/ServerState.h"
#include "platform/sim/core/Desktop.h"
#include "platform/sim/core/World.h"
#include "support/Uuid.h"

namespace orvik::testing {

class ScreenDesktop : public ::testing::Test {
 public:
  void SetUp() override {
    temporary = std::filesystem::temp_directory_path() / ("orvik-test-" + support::uuidString());
    std::filesystem::create_directories(temporary);
    previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    desktop = sim::Desktop::install();
  }
  void TearDown() override {
    if (previousTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", previousTmp.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::remove_all(temporary, ignored);
  }

  // A new empty desktop within the same test (for tables of worlds).
  void fresh() { desktop = sim::Desktop::install(); }
  void load(const std::string& json) { desktop->load(nlohmann::json::parse(json)); }
  nlohmann::json control(nlohmann::json command) { return desktop->control(command); }
  sim::World& world() { return desktop->world(); }
  sim::NodeId node(const std::string& name) { return *world().nodeNamed(name); }

  // Files left in the private temporary directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::shared_ptr<sim::Desktop> desktop;
  // What the server keeps between requests; event lines are dropped.
  ServerState state{[](const support::Json&) {}};
  std::filesystem::path temporary;
  std::string previousTmp;
};

}  // namespace orvik::testing
