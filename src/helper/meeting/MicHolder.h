#pragma once
// Which applications hold a microphone right now.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/SystemInfo.h"

namespace orvik {

// The bundle identifier of the running application with this process id.
using BundleIdOf = std::function<std::optional<std::string>(pid_t)>;

// Looks applications up in the workspace.
BundleIdOf workspaceBundleIds();

// Bundle identifiers of the applications owning the processes that run audio
// input, in process-object order, without repeats. Empty on any failure.
std::vector<std::string> micHolderBundleIDs(platform::AudioHardware& hardware, platform::SystemInfo& system,
                                            const BundleIdOf& apps);

// The bundle identifier of the process, or of the nearest of its (at most 7)
// ancestors that is an application with one.
std::optional<std::string> owningAppBundleID(pid_t startingAt, platform::SystemInfo& system,
                                             const BundleIdOf& apps);

}  // namespace orvik
