#pragma once
// The text the user has selected: through accessibility, or, when asked
// for, through a synthetic Command-C that copies into the pasteboard, after
// which the user's pasteboard is put back item by item, type by type.
// Main thread.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

namespace orvik::Selection {

inline constexpr size_t kMaxCharacters = 8000;
inline constexpr auto kCopyWait = std::chrono::milliseconds(400);
inline constexpr auto kCopyPoll = std::chrono::milliseconds(10);
// How long a copy given up on is still watched for: if it lands after all,
// the user's pasteboard is put back.
inline constexpr auto kLateCopyWatch = std::chrono::seconds(2);

// One entry per pasteboard item, in order: type → data (types whose data
// cannot be read are left out).
using Saved = std::vector<std::vector<std::pair<std::string, std::string>>>;

// At most 8000 characters of the selection, untrimmed; none when there is
// none, it is blank, or the copy did not arrive in time (a copy that lands
// within kLateCopyWatch after that is undone from the main queue).
std::optional<std::string> read(pid_t pid, bool copyIfEmpty);

Saved snapshot(platform::Pasteboard& pasteboard);
void restore(const Saved& saved, platform::Pasteboard& pasteboard);

}  // namespace orvik::Selection
