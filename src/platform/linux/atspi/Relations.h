#pragma once
// Elements found from other elements: children as the helper sees them,
// parent, enclosing window, an application's windows, its active window,
// focused element and menu bar. Each may cost a few call batches.
#include <optional>
#include <vector>

#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

// The children's facts a walk reads ahead with their first ones.
inline const FactSet kAhead = facts({Fact::States, Fact::Name, Fact::Description, Fact::Extents, Fact::Children});
// What the next read of an element is likely to ask, given its role.
FactSet aheadFor(uint32_t role, Interfaces interfaces);
// The read of an element first seen as a child of a shown one: its first
// facts and what its role will need (its role and interfaces when unknown);
// all but states, role and interfaces only if it may be shown.
Target firstRead(uint64_t node, const Entry& entry, int textEnd);

// The children worth showing: hidden ones are left out, and so is a menu bar
// inside a window (it is the application's menu bar instead). `listed` is
// the element's own GetChildren reply. Reads ahead for each child.
std::vector<uint64_t> visibleChildren(Context& context, const Node& node, const Reply* listed);

// The application's shown top-level windows, in bus order, with their states.
struct TopLevel {
  uint64_t node;
  States states;
};
std::vector<TopLevel> topLevels(Context& context, const Node& application);
// The active one among them.
std::optional<uint64_t> activeAmong(const std::vector<TopLevel>& windows);

// The application's shown top-level windows, in bus order.
std::vector<uint64_t> windowsOf(Context& context, const Node& application);
// The active one, if any.
std::optional<uint64_t> activeWindowOf(Context& context, const Node& application);
// The node's top-level window (itself for a window).
std::optional<uint64_t> windowOf(Context& context, const Node& node);
std::optional<uint64_t> parentOf(Context& context, const Node& node);
// The focused element inside the application's active window.
std::optional<uint64_t> focusedElementOf(Context& context, const Node& application);
// The menu bar of the application's active (else first) window.
std::optional<uint64_t> menuBarOf(Context& context, const Node& application);

// Where a window-relative position is on the screen for this node's
// application: the origin of its window, or zero for screen-true toolkits.
std::optional<platform::Point> originFor(Context& context, const Node& node);

// A top-level window's frame as the window manager has it (the X window,
// without the manager's decoration), when the node is one and it is found.
std::optional<platform::Rect> windowFrameOf(Context& context, const Node& node);

}  // namespace orvik::atspi
