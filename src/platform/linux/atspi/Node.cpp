/*
 * Turns element handles into Nodes, each holding a copy of the element's cached entry, its
 * application and a timeout, and fills in role and interfaces when they are not cached. An
 * Application handle made before its process joined the bus carries node 0, and resolve looks the
 * process up again each time it meets one.
 */
#include "platform/linux/atspi/Node.h"

#include <cerrno>
#include <csignal>

namespace orvik::atspi {

namespace ax = platform::ax;
using platform::AXElement;

std::optional<Node> resolveNode(Context& context, uint64_t id) {
  auto entry = context.elements.find(id);
  if (!entry) return std::nullopt;
  auto app = context.apps.byBus(entry->bus, context.timeoutMs(*entry));
  if (!app) return std::nullopt;
  Node node{id, std::move(*entry), std::move(*app), 0};
  node.timeoutMs = context.timeoutMs(node.entry);
  return node;
}

AXElement applicationElement(Context& context, pid_t pid) {
  auto app = context.apps.byPid(pid, context.defaultTimeoutMs());
  // Node 0 marks a handle that resolve can retry later.
  if (!app) return {AXElement::Kind::Application, pid, 0};
  return context.elements.intern(app->bus, kRootPath, pid);
}

platform::AXError resolve(Context& context, const AXElement& element, Node& out) {
  if (element.kind == AXElement::Kind::SystemWide) return ax::kIllegalArgument;
  uint64_t id = element.node;
  if (id == 0 && element.kind == AXElement::Kind::Application) {
    // The process was not on the bus when the handle was made; it may be now.
    id = applicationElement(context, element.pid).node;
    // Signal 0 only probes the process: success or EPERM means it exists, so the caller may try
    // again later; otherwise the handle is dead.
    if (id == 0) return ::kill(element.pid, 0) == 0 || errno == EPERM ? ax::kCannotComplete : ax::kInvalidUIElement;
  }
  auto node = resolveNode(context, id);
  if (!node) return ax::kInvalidUIElement;
  out = std::move(*node);
  return ax::kSuccess;
}

platform::AXError ensureRole(Context& context, Node& node) {
  // With both cached no bus call is made.
  if (node.entry.role && node.entry.interfaces) return ax::kSuccess;
  Facts facts = context.reader.read(Target{node.id, &node.entry, ::orvik::atspi::facts({Fact::Role, Fact::Interfaces})},
                                    node.timeoutMs);
  auto role = roleIn(facts.get(Fact::Role));
  auto interfaces = interfacesIn(facts.get(Fact::Interfaces));
  if (!role || !interfaces) {
    const Reply* failed = facts.get(Fact::Role);
    // A failed Role reply gives its own error; an answer that exists but cannot be parsed gives
    // kFailure.
    return failed && !failed->ok() ? axError(failed->fault) : ax::kFailure;
  }
  // Stored both in the shared table and in this copy, so later resolves of the id skip the read.
  context.elements.setRole(node.id, *role, *interfaces);
  node.entry.role = role;
  node.entry.interfaces = interfaces;
  return ax::kSuccess;
}

}  // namespace orvik::atspi
