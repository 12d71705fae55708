/*
 * Keeps, for each process id, the latest list of element handles and a short random token that
 * names it, in a function-local static map with no lock. save replaces a process's entry and
 * prunes entries of processes that no longer run. element turns a (token, index) pair back into a
 * handle and checks it with an AXRole read before returning it.
 */
#include "helper/apps/AppSnapshots.h"

#include <map>

#include "helper/protocol/Refusal.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "support/Text.h"
#include "support/Uuid.h"

namespace orvik::AppSnapshots {
namespace {

struct Snapshot {
  std::string token;
  std::vector<platform::AXElement> elements;
};

std::map<pid_t, Snapshot>& latest() {
  static std::map<pid_t, Snapshot> table;
  return table;
}

// The first eight characters of a fresh UUID string, lower-cased.
std::string newToken() { return support::lowercased(support::uuidString().substr(0, 8)); }

}  // namespace

std::string save(pid_t pid, std::vector<platform::AXElement> elements) {
  auto& workspace = platform::get<platform::Workspace>();
  // Snapshots of applications that quit are dropped; `pid`'s own is replaced.
  std::erase_if(latest(), [&](const auto& entry) {
    // The entry for pid is kept here and overwritten just below.
    if (entry.first == pid) return false;
    auto app = workspace.runningApplication(entry.first);
    // A failed lookup counts the same as a terminated application.
    return !app || app->isTerminated();
  });
  std::string token = newToken();
  latest()[pid] = {token, std::move(elements)};
  return token;
}

platform::AXElement element(pid_t pid, const std::string& snapshot, int64_t id) {
  auto entry = latest().find(pid);
  // A process with no entry and a stale token both give snapshot_expired.
  if (entry == latest().end() || entry->second.token != snapshot) throw Refusal{"snapshot_expired"};
  const auto& elements = entry->second.elements;
  // The negative check runs first, so the cast to unsigned never turns a negative id into a huge
  // index.
  if (id < 0 || static_cast<uint64_t>(id) >= elements.size()) throw Refusal{"element_not_found"};
  const auto& handle = elements[static_cast<size_t>(id)];
  platform::AXValue role;
  // Any failure to read AXRole counts as the element having gone away; the role itself is
  // discarded.
  if (platform::get<platform::Accessibility>().copyAttributeValue(handle, "AXRole", role) != platform::ax::kSuccess) {
    throw Refusal{"element_not_found"};
  }
  return handle;
}

void clear() { latest().clear(); }

}  // namespace orvik::AppSnapshots
