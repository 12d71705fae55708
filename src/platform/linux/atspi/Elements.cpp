/*
 * Interns object addresses into node numbers and keeps what is learned about each: intern makes an
 * entry the first time a bus and path pair is seen, and find, handle and the setters look entries
 * up by node under one mutex, ignoring node 0 and numbers past the table.
 */
#include "platform/linux/atspi/Elements.h"

namespace orvik::atspi {

using platform::AXElement;

platform::AXElement Elements::intern(const std::string& bus, const std::string& path, pid_t pid) {
  // A newline joins bus and path into one key, which neither a bus name nor an object path can
  // contain.
  std::string key = bus + '\n' + path;
  auto kind = path == kRootPath ? AXElement::Kind::Application : AXElement::Kind::Node;
  std::lock_guard lock(mutex_);
  // The new node is the table's size before the push, so the first object gets 1; a pid passed for
  // an address already known is ignored.
  auto [it, added] = byAddress_.try_emplace(std::move(key), entries_.size());
  if (added) {
    Entry entry;
    entry.bus = bus;
    entry.path = path;
    entry.pid = pid;
    entries_.push_back(std::move(entry));
  }
  return {kind, entries_[it->second].pid, it->second};
}

std::optional<Entry> Elements::find(uint64_t node) const {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return std::nullopt;
  return entries_[node];
}

platform::AXElement Elements::handle(uint64_t node) const {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return {};
  const Entry& entry = entries_[node];
  return {entry.application() ? AXElement::Kind::Application : AXElement::Kind::Node, entry.pid, node};
}

void Elements::setRole(uint64_t node, uint32_t role, Interfaces interfaces) {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return;
  entries_[node].role = role;
  entries_[node].interfaces = interfaces;
}

void Elements::setParent(uint64_t node, uint64_t parent, std::optional<uint64_t> window) {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return;
  entries_[node].parent = parent;
  if (window) entries_[node].window = window;
}

void Elements::setWindow(uint64_t node, uint64_t window) {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return;
  entries_[node].window = window;
}

void Elements::setTimeout(uint64_t node, float seconds) {
  std::lock_guard lock(mutex_);
  if (node == 0 || node >= entries_.size()) return;
  entries_[node].timeout = seconds;
}

}  // namespace orvik::atspi
