/*
 * Picks the backend named by ORVIK_PLATFORM, or "sim" when the variable is unset or empty, and
 * installs it as the process-wide platform. Each table row pairs a name with a probe and a
 * factory. installFromEnvironment finds the row, probes it, builds its Platform and checks the
 * required services before calling install. An unknown name or a throwing factory returns code 2,
 * and a failed probe or a missing service returns code 1. In each of these cases nothing is
 * installed, and success returns an empty StartupFailure.
 */
#include "platform/backends/Backends.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/Accessibility.h"
#include "platform/AssetWriter.h"
#include "platform/AudioConverter.h"
#include "platform/AudioFileReader.h"
#include "platform/ChildProcesses.h"
#include "platform/Images.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/SecureEnclave.h"
#include "platform/SystemInfo.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxBackend.h"
#include "platform/sim/core/Desktop.h"

namespace orvik::platform {
namespace {

struct Backend {
  const char* name;
  // Whether the backend can run here; `why` says what is missing.
  std::function<bool(std::string& why)> probe;
  // Builds the backend's platform. May throw std::runtime_error.
  std::function<std::shared_ptr<Platform>()> create;
};

// Built once, on first use; backendNames lists the rows in this order, and names are matched
// exactly.
const std::vector<Backend>& table() {
  static const std::vector<Backend> rows{
      {"sim", [](std::string&) { return true; }, [] { return sim::createBackend(); }},
      {"linux", [](std::string& why) { return linux_desktop::probe(why); }, [] { return linux_desktop::createBackend(); }},
  };
  return rows;
}

// The services every backend provides (their port headers say so); the rest
// may be left out, and the commands that need them answer their failure.
std::vector<std::string> missingRequired(const Platform& platform) {
  std::vector<std::string> missing;
  // A generic lambda taking a typed null pointer, so each call below names its service type
  // without an object; it checks the platform passed in, not the installed one.
  auto need = [&]<class Service>(Service*) {
    if (!platform.has<Service>()) missing.push_back(serviceName(typeid(Service)));
  };
  need(static_cast<Accessibility*>(nullptr));
  need(static_cast<Workspace*>(nullptr));
  need(static_cast<WindowServer*>(nullptr));
  need(static_cast<Permissions*>(nullptr));
  need(static_cast<SystemInfo*>(nullptr));
  need(static_cast<ChildProcesses*>(nullptr));
  need(static_cast<Images*>(nullptr));
  need(static_cast<AudioFileReader*>(nullptr));
  need(static_cast<AudioConversion*>(nullptr));
  need(static_cast<AssetWriters*>(nullptr));
  need(static_cast<SecureEnclave*>(nullptr));
  return missing;
}

}  // namespace

std::vector<std::string> backendNames() {
  std::vector<std::string> names;
  for (const auto& row : table()) names.emplace_back(row.name);
  return names;
}

StartupFailure installFromEnvironment() {
  const char* chosen = std::getenv("ORVIK_PLATFORM");
  std::string name = (chosen && *chosen) ? chosen : "sim";
  const Backend* backend = nullptr;
  for (const auto& row : table()) {
    if (row.name == name) backend = &row;
  }
  if (!backend) {
    std::string known;
    // Joins the known names, e.g. "sim, linux", for the message.
    for (const auto& row : table()) known += std::string(known.empty() ? "" : ", ") + row.name;
    return {2, "unknown platform backend " + name + " (ORVIK_PLATFORM is one of: " + known + ")"};
  }
  std::string why;
  if (!backend->probe(why)) return {1, "platform " + name + " cannot run here: " + why};
  std::shared_ptr<Platform> platform;
  // Only std::exception and its subclasses are caught here; anything else propagates out of this
  // function.
  try {
    platform = backend->create();
  } catch (const std::exception& error) {
    // A backend that cannot start as configured (a bad world file, no bus).
    return {2, "platform " + name + ": " + error.what()};
  }
  // Checked before install, so a backend without a required service never replaces the current
  // platform.
  if (auto missing = missingRequired(*platform); !missing.empty()) {
    std::string list;
    for (const auto& service : missing) list += (list.empty() ? "" : ", ") + service;
    return {1, "platform " + name + " lacks required services: " + list};
  }
  install(platform);
  return {};
}

}  // namespace orvik::platform
