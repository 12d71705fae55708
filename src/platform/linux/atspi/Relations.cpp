#include "platform/linux/atspi/Relations.h"

#include <deque>

#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;

constexpr auto kOriginFreshFor = std::chrono::milliseconds(250);
constexpr int kSearchDepth = 40;
constexpr size_t kSearchNodes = 3000;
constexpr int kMenuBarDepth = 4;

// What the next read of a child is likely to ask, given its role.
FactSet aheadFor(uint32_t role, Interfaces interfaces) {
  FactSet set;
  if (interfaces.has(Interface::Action)) set |= facts({Fact::Actions});
  if (interfaces.has(Interface::Text) && isTextRole(role)) set |= facts({Fact::Text});
  if (interfaces.has(Interface::Value) && !isTextRole(role)) set |= facts({Fact::Value});
  if (static_cast<Role>(role) == Role::ScrollBar) set |= facts({Fact::MinimumValue, Fact::MaximumValue});
  auto mapped = mapRole(role, {}, std::nullopt, false).role;
  if (mapped == "AXTextField" || mapped == "AXTextArea") set |= facts({Fact::Attributes});
  return set;
}

const FactSet kAhead = facts({Fact::States, Fact::Name, Fact::Description, Fact::Extents, Fact::Children});

struct Child {
  uint64_t node;
  Entry entry;
  Facts facts;
};

// Lists `refs` as children of `parent`: interns them, reads role and
// interfaces where unknown plus `wanted`, and records parent and window.
std::vector<Child> readChildren(Context& context, const Node& parent, const std::vector<ObjectRef>& refs,
                                FactSet wanted, bool withAhead) {
  std::vector<Child> children;
  children.reserve(refs.size());
  std::optional<uint64_t> window = parent.entry.application() ? std::nullopt : parent.entry.window;
  for (const auto& ref : refs) {
    if (ref.path == kNullPath) continue;
    auto element = context.elements.intern(ref.bus, ref.path, parent.entry.pid);
    context.elements.setParent(element.node, parent.id, parent.entry.application() ? element.node : window);
    auto entry = context.elements.find(element.node);
    if (!entry) continue;
    children.push_back({element.node, std::move(*entry), {}});
  }
  std::vector<Target> targets;
  for (const auto& child : children) {
    FactSet set = wanted;
    if (!child.entry.role || !child.entry.interfaces) {
      set |= facts({Fact::Role, Fact::Interfaces});
    } else if (withAhead) {
      set |= aheadFor(*child.entry.role, *child.entry.interfaces);
    }
    targets.push_back({child.node, &child.entry, set, parent.app.windowRelativeExtents ? INT32_MAX : -1});
  }
  auto results = context.reader.read(targets, parent.timeoutMs);
  for (size_t i = 0; i < children.size(); ++i) {
    children[i].facts = std::move(results[i]);
    auto role = roleIn(children[i].facts.get(Fact::Role));
    auto interfaces = interfacesIn(children[i].facts.get(Fact::Interfaces));
    if (role && interfaces) {
      context.elements.setRole(children[i].node, *role, *interfaces);
      children[i].entry.role = role;
      children[i].entry.interfaces = interfaces;
    }
  }
  return children;
}

struct TopLevel {
  uint64_t node;
  States states;
};

std::vector<TopLevel> topLevels(Context& context, const Node& application) {
  std::vector<TopLevel> result;
  Facts own = context.reader.read(Target{application.id, &application.entry, facts({Fact::Children})},
                                  application.timeoutMs);
  auto children = readChildren(context, application, objectsIn(own.get(Fact::Children)), facts({Fact::States}), false);
  for (auto& child : children) {
    auto states = statesIn(child.facts.get(Fact::States));
    if (!states || !states->has(State::Showing)) continue;
    result.push_back({child.node, *states});
  }
  return result;
}

}  // namespace

std::vector<uint64_t> visibleChildren(Context& context, const Node& node, const Reply* listed) {
  auto children = readChildren(context, node, objectsIn(listed), kAhead, true);
  // Children seen for the first time learn their role in the batch above;
  // what depends on it is read in a second one.
  std::vector<Target> second;
  std::vector<size_t> which;
  for (size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    if (child.facts.has(Fact::Role) && child.entry.role && child.entry.interfaces) {
      FactSet set = aheadFor(*child.entry.role, *child.entry.interfaces);
      auto states = statesIn(child.facts.get(Fact::States));
      if (set.any() && states && states->has(State::Visible)) {
        second.push_back({child.node, &child.entry, set, node.app.windowRelativeExtents ? INT32_MAX : -1});
        which.push_back(i);
      }
    }
  }
  auto more = context.reader.read(second, node.timeoutMs);
  for (size_t k = 0; k < more.size(); ++k) {
    for (size_t f = 0; f < more[k].replies.size(); ++f) {
      if (more[k].replies[f]) children[which[k]].facts.replies[f] = std::move(more[k].replies[f]);
    }
  }
  std::vector<uint64_t> shown;
  for (auto& child : children) {
    auto states = statesIn(child.facts.get(Fact::States));
    if (!states || !states->has(State::Visible)) continue;
    if (child.entry.role && static_cast<Role>(*child.entry.role) == Role::MenuBar) continue;
    // Unmapped widgets (a stack's hidden pages, a closed popup list) keep
    // the visible state but have no area.
    auto extents = extentsIn(child.facts.get(Fact::Extents));
    if (extents && extents->width == 0 && extents->height == 0) continue;
    child.facts.replies[static_cast<size_t>(Fact::Role)].reset();
    child.facts.replies[static_cast<size_t>(Fact::Interfaces)].reset();
    context.reader.keep(child.node, std::move(child.facts));
    shown.push_back(child.node);
  }
  return shown;
}

std::vector<uint64_t> windowsOf(Context& context, const Node& application) {
  std::vector<uint64_t> result;
  for (const auto& top : topLevels(context, application)) result.push_back(top.node);
  return result;
}

std::optional<uint64_t> activeWindowOf(Context& context, const Node& application) {
  for (const auto& top : topLevels(context, application)) {
    if (top.states.has(State::Active)) return top.node;
  }
  return std::nullopt;
}

std::optional<uint64_t> parentOf(Context& context, const Node& node) {
  if (node.entry.parent) return node.entry.parent;
  if (node.entry.application()) return std::nullopt;
  Facts facts = context.reader.read(Target{node.id, &node.entry, ::orvik::atspi::facts({Fact::Parent})}, node.timeoutMs);
  auto ref = objectIn(facts.get(Fact::Parent));
  if (!ref || ref->path == kNullPath) return std::nullopt;
  auto parent = context.elements.intern(ref->bus, ref->path, node.entry.pid);
  context.elements.setParent(node.id, parent.node, std::nullopt);
  return parent.node;
}

std::optional<uint64_t> windowOf(Context& context, const Node& node) {
  if (node.entry.window) return node.entry.window;
  if (node.entry.application()) return std::nullopt;
  std::vector<uint64_t> chain{node.id};
  std::optional<Node> current = node;
  for (int depth = 0; depth < kSearchDepth && current; ++depth) {
    auto parent = parentOf(context, *current);
    if (!parent) return std::nullopt;
    auto next = resolveNode(context, *parent);
    if (!next) return std::nullopt;
    if (next->entry.application() || next->entry.window) {
      uint64_t window = next->entry.application() ? chain.back() : *next->entry.window;
      for (uint64_t n : chain) context.elements.setWindow(n, window);
      return window;
    }
    chain.push_back(next->id);
    current = std::move(next);
  }
  return std::nullopt;
}

std::optional<uint64_t> focusedElementOf(Context& context, const Node& application) {
  if (auto hint = context.focus.focusedIn(application.entry.pid)) {
    if (auto node = resolveNode(context, *hint)) {
      Facts facts = context.reader.read(Target{node->id, &node->entry, ::orvik::atspi::facts({Fact::States})},
                                        node->timeoutMs);
      auto states = statesIn(facts.get(Fact::States));
      if (states && states->has(State::Focused)) return node->id;
    }
  }
  auto window = activeWindowOf(context, application);
  if (!window) return std::nullopt;
  // Breadth first through the shown part of the window, one batch a level.
  std::vector<Node> level;
  if (auto w = resolveNode(context, *window)) level.push_back(std::move(*w));
  size_t seen = 0;
  for (int depth = 0; depth < kSearchDepth && !level.empty() && seen < kSearchNodes; ++depth) {
    std::vector<Target> targets;
    for (const auto& n : level) targets.push_back({n.id, &n.entry, facts({Fact::States, Fact::Children}), -1});
    auto results = context.reader.read(targets, application.timeoutMs);
    std::vector<Node> next;
    for (size_t i = 0; i < level.size(); ++i) {
      auto states = statesIn(results[i].get(Fact::States));
      if (!states) continue;
      if (depth > 0 && states->has(State::Focused)) {
        context.focus.focused(application.entry.pid, level[i].id);
        return level[i].id;
      }
      if (!states->has(State::Showing) && !states->has(State::Visible)) continue;
      for (const auto& ref : objectsIn(results[i].get(Fact::Children))) {
        if (ref.path == kNullPath) continue;
        auto element = context.elements.intern(ref.bus, ref.path, application.entry.pid);
        context.elements.setParent(element.node, level[i].id, level[i].entry.window);
        if (auto child = resolveNode(context, element.node)) next.push_back(std::move(*child));
        ++seen;
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

std::optional<uint64_t> menuBarOf(Context& context, const Node& application) {
  auto window = activeWindowOf(context, application);
  if (!window) {
    auto all = windowsOf(context, application);
    if (all.empty()) return std::nullopt;
    window = all.front();
  }
  std::deque<std::pair<uint64_t, int>> queue{{*window, 0}};
  while (!queue.empty()) {
    auto [id, depth] = queue.front();
    queue.pop_front();
    auto node = resolveNode(context, id);
    if (!node) continue;
    Facts own = context.reader.read(Target{node->id, &node->entry, facts({Fact::Children})}, node->timeoutMs);
    auto children = readChildren(context, *node, objectsIn(own.get(Fact::Children)), facts({Fact::States}), false);
    for (const auto& child : children) {
      if (child.entry.role && static_cast<Role>(*child.entry.role) == Role::MenuBar) return child.node;
      auto states = statesIn(child.facts.get(Fact::States));
      if (depth + 1 < kMenuBarDepth && states && states->has(State::Visible)) queue.emplace_back(child.node, depth + 1);
    }
  }
  return std::nullopt;
}

std::optional<platform::Point> originFor(Context& context, const Node& node) {
  if (!node.app.windowRelativeExtents) return platform::Point{0, 0};
  auto window = windowOf(context, node);
  if (!window) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(context.originsMutex);
    auto it = context.origins.find(*window);
    if (it != context.origins.end() && now - it->second.read < kOriginFreshFor) return it->second.at;
  }
  auto w = resolveNode(context, *window);
  if (!w || !context.windowOrigin) return std::nullopt;
  Facts facts = context.reader.read(Target{w->id, &w->entry, ::orvik::atspi::facts({Fact::Name, Fact::Extents})},
                                    w->timeoutMs);
  auto title = stringIn(facts.get(Fact::Name));
  auto extents = extentsIn(facts.get(Fact::Extents));
  if (!title || !extents) return std::nullopt;
  auto origin = context.windowOrigin(node.entry.pid, *title, extents->width, extents->height);
  if (!origin) return std::nullopt;
  std::lock_guard lock(context.originsMutex);
  context.origins[*window] = {*origin, now};
  return origin;
}

}  // namespace orvik::atspi
