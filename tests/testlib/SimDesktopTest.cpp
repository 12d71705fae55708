/*
 * Implements the simulated-desktop fixture. SetUp makes a private directory, points TMPDIR at it
 * and calls fresh, which installs a new desktop and empties the snapshot table. TearDown restores
 * TMPDIR and removes the directory. The other methods forward to the installed desktop and its
 * world.
 */
#include "SimDesktopTest.h"

#include <cstdlib>
#include <stdexcept>

#include "helper/apps/AppSnapshots.h"
#include "support/Uuid.h"

namespace orvik::testing {

void SimDesktopTest::SetUp() {
  temporary = std::filesystem::temp_directory_path() / ("orvik-test-" + support::uuidString());
  std::filesystem::create_directories(temporary);
  const char* previous = std::getenv("TMPDIR");
  // hadTmp_ separates an unset TMPDIR from an empty one, so TearDown unsets it only when it was
  // unset.
  hadTmp_ = previous != nullptr;
  previousTmp_ = previous ? previous : "";
  setenv("TMPDIR", temporary.c_str(), 1);
  fresh();
}

void SimDesktopTest::TearDown() {
  if (hadTmp_) {
    setenv("TMPDIR", previousTmp_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::error_code ignored;
  std::filesystem::remove_all(temporary, ignored);
}

void SimDesktopTest::fresh() {
  desktop_ = sim::Desktop::install();
  AppSnapshots::clear();
}

void SimDesktopTest::load(const char* worldJson) { load(nlohmann::json::parse(worldJson)); }

void SimDesktopTest::load(const nlohmann::json& world) { desktop_->load(world); }

sim::NodeId SimDesktopTest::node(const std::string& name) {
  auto id = world().nodeNamed(name);
  // An unknown name throws with that name, rather than dereferencing an empty result.
  if (!id) throw std::runtime_error("no element named " + name);
  return *id;
}

platform::AXElement SimDesktopTest::element(const std::string& name) { return world().elementOf(node(name)); }

std::vector<nlohmann::json> SimDesktopTest::events() {
  std::vector<nlohmann::json> details;
  // Keeps only the world's log entries tagged "event", in their logged order.
  for (const auto& entry : world().log("event")) details.push_back(entry.detail);
  return details;
}

std::vector<std::string> SimDesktopTest::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace orvik::testing
