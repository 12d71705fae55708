/*
 * Finds which applications are capturing audio input. It lists the audio hardware's process
 * objects, keeps those running input, and maps each one's pid to a bundle identifier by walking up
 * the parent chain until some process is an application. The pid-to-bundle lookup is injected, and
 * workspaceBundleIds supplies the running-application version.
 */
#include "helper/meeting/MicHolder.h"

#include <algorithm>

#include "platform/Platform.h"
#include "platform/Workspace.h"

namespace orvik {

using namespace platform;

BundleIdOf workspaceBundleIds() {
  return [](pid_t pid) -> std::optional<std::string> {
    auto app = platform::get<platform::Workspace>().runningApplication(pid);
    return app ? app->bundleIdentifier() : std::nullopt;
  };
}

std::vector<std::string> micHolderBundleIDs(AudioHardware& hardware, SystemInfo& system, const BundleIdOf& apps) {
  std::vector<std::string> result;
  std::vector<AudioObjectID> processes;
  // If the process list cannot be read, the result is empty.
  if (hardware.getObjectIDList(kAudioObjectSystemObject, {kAudioHardwarePropertyProcessObjectList}, processes) != 0) {
    return result;
  }
  for (AudioObjectID process : processes) {
    uint32_t running = 0;
    // Processes whose input flag or pid cannot be read are skipped rather than failing the whole
    // list.
    if (hardware.getUInt32(process, {kAudioProcessPropertyIsRunningInput}, running) != 0 || running == 0) continue;
    int32_t pid = 0;
    if (hardware.getInt32(process, {kAudioProcessPropertyPID}, pid) != 0) continue;
    auto bundle = owningAppBundleID(pid, system, apps);
    if (!bundle || std::find(result.begin(), result.end(), *bundle) != result.end()) continue;
    result.push_back(*bundle);
  }
  return result;
}

std::optional<std::string> owningAppBundleID(pid_t startingAt, SystemInfo& system, const BundleIdOf& apps) {
  constexpr int kAncestors = 7;
  pid_t pid = startingAt;
  for (int ancestorsUsed = 0;; ++ancestorsUsed) {
    if (auto bundle = apps(pid)) return bundle;
    auto parent = system.parentOf(pid);
    if (!parent) return std::nullopt;
    // The walk stops at pid 0 or 1, at a process that is its own parent, or after checking the
    // starting process and 7 ancestors.
    if (*parent <= 1 || *parent == pid || ancestorsUsed >= kAncestors) return std::nullopt;
    pid = *parent;
  }
}

}  // namespace orvik
