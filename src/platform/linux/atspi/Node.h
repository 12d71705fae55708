#pragma once
// An element handle resolved to its bus address and application.
#include "platform/AXValue.h"
#include "platform/linux/atspi/Context.h"

namespace orvik::atspi {

struct Node {
  uint64_t id = 0;
  Entry entry;
  Application app;
  int timeoutMs = 0;
  platform::AXElement handle() const {
    return {entry.application() ? platform::AXElement::Kind::Application : platform::AXElement::Kind::Node, entry.pid,
            id};
  }
};

// kInvalidUIElement for an unknown handle or a gone application;
// kCannotComplete for a live process that is not on the accessibility bus.
platform::AXError resolve(Context& context, const platform::AXElement& element, Node& out);
std::optional<Node> resolveNode(Context& context, uint64_t id);

// The application element of a process (node 0 when it is not on the bus).
platform::AXElement applicationElement(Context& context, pid_t pid);

// Makes sure role and interfaces of the node are known (one call batch when
// they are not); false when they cannot be read.
platform::AXError ensureRole(Context& context, Node& node);

}  // namespace orvik::atspi
