#pragma once
// The table behind element handles: each (bus name, object path) pair gets
// one node number for the life of the process, so equal handles stand for
// the same object. Beside the address it keeps what never changes for an
// object (role, interfaces, parent, window) once read, and the messaging
// time-out set on it. Thread-safe.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/AXValue.h"
#include "platform/linux/atspi/Interfaces.h"

namespace orvik::atspi {

inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

struct Entry {
  std::string bus;
  std::string path;
  pid_t pid = 0;
  std::optional<uint32_t> role;
  std::optional<Interfaces> interfaces;
  std::optional<uint64_t> parent;  // node of the parent, when seen
  std::optional<uint64_t> window;  // node of the enclosing window, when known
  std::optional<float> timeout;    // seconds, set through the port
  bool application() const { return path == kRootPath; }
};

class Elements {
 public:
  // The handle for an object, made on first sight.
  platform::AXElement intern(const std::string& bus, const std::string& path, pid_t pid);
  std::optional<Entry> find(uint64_t node) const;
  platform::AXElement handle(uint64_t node) const;

  void setRole(uint64_t node, uint32_t role, Interfaces interfaces);
  void setParent(uint64_t node, uint64_t parent, std::optional<uint64_t> window);
  void setWindow(uint64_t node, uint64_t window);
  void setTimeout(uint64_t node, float seconds);

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_{Entry{}};  // node 0 is no object
  std::unordered_map<std::string, uint64_t> byAddress_;
};

}  // namespace orvik::atspi
