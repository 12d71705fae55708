#pragma once
// The latest "app-state" snapshot of each process: its token and the live
// elements it listed, so that later requests can aim at an element by
// (snapshot, id). Only the latest snapshot of a process is valid.
//
// Owned by the request queue: every call comes from there (tests call from
// their own single thread), so the table takes no lock.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/AXValue.h"

namespace orvik::AppSnapshots {

// Stores a snapshot of `pid` and returns its token (8 lower-case hex
// digits); drops snapshots of processes that no longer run.
std::string save(pid_t pid, std::vector<platform::AXElement> elements);

// The live element: Refusal "snapshot_expired" when `snapshot` is not the
// latest token of `pid`, "element_not_found" when `id` is out of range or the
// element no longer answers.
platform::AXElement element(pid_t pid, const std::string& snapshot, int64_t id);

// Forgets every snapshot (a fresh desktop in tests).
void clear();

}  // namespace orvik::AppSnapshots
