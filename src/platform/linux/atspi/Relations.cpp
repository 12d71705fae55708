/*
 * Answers tree questions about an application's elements over the accessibility bus: its top-level
 * windows, the active one, a node's shown children, its parent and window, the focused element,
 * the menu bar, and where a window sits on screen. Each query groups its reads into batches
 * through context.reader, so one round trip serves a whole level, and records what it learns
 * (parent, window, role, interfaces) in context.elements. During a walk, facts read ahead for
 * children and grandchildren go to reader.keep for the reads that follow. Window placements are
 * cached per window for a short time under placementsMutex.
 */
#include "platform/linux/atspi/Relations.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>

#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;

// A placement read less than 250 ms ago is reused without asking the bus.
constexpr auto kPlacementFreshFor = std::chrono::milliseconds(250);
// Bounds for the upward window search and the breadth-first focus search: 40 levels, and 3000
// children queued in the focus search.
constexpr int kSearchDepth = 40;
constexpr size_t kSearchNodes = 3000;
// The menu bar is looked for no more than four levels below the window.
constexpr int kMenuBarDepth = 4;


// A child as listed by readChildren: its id, a copy of its entry, and the facts read for it.
struct Child {
  uint64_t node;
  Entry entry;
  Facts facts;
};

// What a walk asks of a child only to show it: an element its toolkit
// says is not visible is not shown whatever its place.
const FactSet kShownOnly = facts({Fact::Extents, Fact::Children, Fact::Name, Fact::Description});

// Lists `refs` as children of `parent`: interns them, reads role and
// interfaces where unknown plus `wanted`, and records parent and window.
std::vector<Child> readChildren(Context& context, const Node& parent, const std::vector<ObjectRef>& refs,
                                FactSet wanted) {
  std::vector<Child> children;
  children.reserve(refs.size());
  // Children of the application are windows themselves; deeper children share their parent's
  // window.
  std::optional<uint64_t> window = parent.entry.application() ? std::nullopt : parent.entry.window;
  for (const auto& ref : refs) {
    if (ref.path == kNullPath) continue;
    auto element = context.elements.intern(ref.bus, ref.path, parent.entry.pid);
    context.elements.setParent(element.node, parent.id, parent.entry.application() ? element.node : window);
    auto entry = context.elements.find(element.node);
    // A child whose entry cannot be found is left out, so there may be fewer children than refs.
    if (!entry) continue;
    children.push_back({element.node, std::move(*entry), {}});
  }
  std::vector<Target> targets;
  for (const auto& child : children) {
    FactSet set = wanted;
    if (!child.entry.role || !child.entry.interfaces) set |= facts({Fact::Role, Fact::Interfaces});
    targets.push_back({child.node, &child.entry, set, textEndFor(parent.app), kShownOnly});
  }
  // One batch for all children; results come back in target order, which the loop below relies on.
  auto results = context.reader.read(targets, parent.timeoutMs);
  for (size_t i = 0; i < children.size(); ++i) {
    children[i].facts = std::move(results[i]);
    auto role = roleIn(children[i].facts.get(Fact::Role));
    auto interfaces = interfacesIn(children[i].facts.get(Fact::Interfaces));
    if (role && interfaces) {
      // Stored only when both parse; otherwise a later read asks for them again.
      context.elements.setRole(children[i].node, *role, *interfaces);
      children[i].entry.role = role;
      children[i].entry.interfaces = interfaces;
    }
  }
  return children;
}


// `inMenu`: the child of a menu bar, menu or menu item, shown even when
// its menu is closed.
bool shown(const Child& child, bool inMenu) {
  auto states = statesIn(child.facts.get(Fact::States));
  // No States reply, or no Visible state, means hidden.
  if (!states || !states->has(State::Visible)) return false;
  // A menu bar child is never shown here; menuBarOf looks for it by role instead.
  if (child.entry.role && static_cast<Role>(*child.entry.role) == Role::MenuBar) return false;
  // Unmapped widgets (a stack's hidden pages, a closed popup list, a scroll
  // bar not needed) keep the visible state but have no place or no area.
  auto extents = extentsIn(child.facts.get(Fact::Extents));
  // Without extents the visible state alone decides.
  if (!extents) return true;
  // An unplaced child is hidden unless it is in a menu.
  if (!extents->placed() && !inMenu) return false;
  // Shown when at least one side is non-zero: a placed 0×0 widget is hidden, a 100×0 one is shown.
  return extents->width != 0 || extents->height != 0;
}

}  // namespace

std::vector<TopLevel> topLevels(Context& context, const Node& application) {
  // The windows the application listed last time are read in the batch that
  // lists them again: when the list is unchanged their facts are as fresh as
  // the list and one round trip serves both. In a walk their title and place
  // come along and are kept for the window read that usually follows.
  FactSet wanted = facts({Fact::States});
  if (context.reader.walking()) wanted |= facts({Fact::Name, Fact::Extents});
  int textEnd = textEndFor(application.app);
  std::vector<Node> guessed;
  // Windows from the last listing whose role and interfaces are known are read in the same batch
  // as the new list.
  for (uint64_t id : context.lastTopLevels(application.id)) {
    auto node = resolveNode(context, id);
    if (node && node->entry.role && node->entry.interfaces) guessed.push_back(std::move(*node));
  }
  std::vector<Target> batch{{application.id, &application.entry, facts({Fact::Children}), -1}};
  for (const auto& g : guessed) batch.push_back({g.id, &g.entry, wanted, textEnd});
  // Result 0 is the application's child list; results 1 onwards follow `guessed` in order.
  auto results = context.reader.read(batch, application.timeoutMs);

  std::vector<ObjectRef> listed;
  for (const auto& ref : objectsIn(results[0].get(Fact::Children))) {
    if (ref.path != kNullPath) listed.push_back(ref);
  }
  std::unordered_map<uint64_t, Facts> known;
  // i + 1 skips the application's own result.
  for (size_t i = 0; i < guessed.size(); ++i) known.emplace(guessed[i].id, std::move(results[i + 1]));
  std::vector<ObjectRef> unknown;
  std::vector<uint64_t> order;
  for (const auto& ref : listed) {
    uint64_t node = context.elements.intern(ref.bus, ref.path, application.entry.pid).node;
    order.push_back(node);
    // Windows not in the last listing need their own batch, which also reads their role.
    if (!known.count(node)) unknown.push_back(ref);
  }
  if (!unknown.empty()) {
    for (auto& child : readChildren(context, application, unknown, wanted)) known[child.node] = std::move(child.facts);
  }
  // The whole listed order is saved for next time, including windows whose facts could not be
  // read.
  context.setLastTopLevels(application.id, order);

  std::vector<TopLevel> result;
  for (uint64_t node : order) {
    auto it = known.find(node);
    if (it == known.end()) continue;
    auto states = statesIn(it->second.get(Fact::States));
    // Facts are kept for every window read, even one that turns out not to be showing.
    context.reader.keep(node, std::move(it->second));
    // Only showing windows are returned, in listing order: if the list is A, B, C and B lacks
    // Showing, the result is A, C.
    if (!states || !states->has(State::Showing)) continue;
    result.push_back({node, *states});
  }
  return result;
}

// Picks the facts read ahead from role and interfaces: a text role with Text and Value reads Text
// only, a non-text role with Value reads Value, and scroll bars add their minimum and maximum.
FactSet aheadFor(uint32_t role, Interfaces interfaces) {
  FactSet set;
  if (interfaces.has(Interface::Action)) set |= facts({Fact::Actions});
  if (interfaces.has(Interface::Text) && isTextRole(role)) set |= facts({Fact::Text});
  if (interfaces.has(Interface::Value) && !isTextRole(role)) set |= facts({Fact::Value});
  if (static_cast<Role>(role) == Role::ScrollBar) set |= facts({Fact::MinimumValue, Fact::MaximumValue});
  if (takesPlaceholder(role)) set |= facts({Fact::Attributes});
  return set;
}

// With role and interfaces unknown, only kAhead and those two are read; the role-specific facts
// wait for a later read.
Target firstRead(uint64_t node, const Entry& entry, int textEnd) {
  FactSet set = kAhead;
  if (entry.role && entry.interfaces) {
    set |= aheadFor(*entry.role, *entry.interfaces);
  } else {
    set |= facts({Fact::Role, Fact::Interfaces});
  }
  return {node, &entry, set, textEnd, set & ~facts({Fact::States, Fact::Role, Fact::Interfaces})};
}

std::vector<uint64_t> visibleChildren(Context& context, const Node& node, const Reply* listed) {
  int textEnd = textEndFor(node.app);
  // The children's first facts usually come from the read ahead of the
  // parent's own listing; without one they cost a batch here.
  auto children = readChildren(context, node, objectsIn(listed), kAhead);
  // Children of a menu parent stay shown while unplaced (see shown).
  bool inMenu = node.entry.role && isMenuRole(*node.entry.role);
  // One batch then reads what the walk will ask of each shown child and the
  // first facts of its children, so each level of a walk waits once.
  std::vector<size_t> shownChildren;
  std::vector<Child> grandchildren;
  for (size_t i = 0; i < children.size(); ++i) {
    if (!shown(children[i], inMenu)) continue;
    shownChildren.push_back(i);
    // Outside a walk nothing read ahead would be kept.
    if (!context.reader.walking()) continue;
    const auto& child = children[i];
    // Under the application each shown child is the window of its own children.
    std::optional<uint64_t> window = node.entry.application() ? std::optional<uint64_t>(child.node) : node.entry.window;
    for (const auto& ref : objectsIn(child.facts.get(Fact::Children))) {
      if (ref.path == kNullPath) continue;
      auto element = context.elements.intern(ref.bus, ref.path, node.entry.pid);
      context.elements.setParent(element.node, child.node, window);
      auto entry = context.elements.find(element.node);
      if (!entry) continue;
      grandchildren.push_back({element.node, std::move(*entry), {}});
    }
  }
  if (!context.reader.walking()) {
    std::vector<uint64_t> result;
    for (size_t i : shownChildren) result.push_back(children[i].node);
    return result;
  }
  std::vector<Target> batch;
  for (size_t i : shownChildren) {
    const auto& child = children[i];
    FactSet set;
    if (child.entry.role && child.entry.interfaces) set = aheadFor(*child.entry.role, *child.entry.interfaces);
    // Facts already answered by the first read are not asked again.
    for (size_t f = 0; f < set.size(); ++f) {
      if (child.facts.replies[f]) set.reset(f);
    }
    batch.push_back({child.node, &child.entry, set, textEnd});
  }
  // Grandchildren follow the shown children in the batch, so grandchild k's result is at
  // shownChildren.size() + k.
  for (const auto& g : grandchildren) batch.push_back(firstRead(g.node, g.entry, textEnd));
  auto results = context.reader.read(batch, node.timeoutMs);
  std::vector<uint64_t> result;
  for (size_t k = 0; k < shownChildren.size(); ++k) {
    context.reader.keep(children[shownChildren[k]].node, std::move(results[k]));
    result.push_back(children[shownChildren[k]].node);
  }
  for (size_t k = 0; k < grandchildren.size(); ++k) {
    Facts& f = results[shownChildren.size() + k];
    auto role = roleIn(f.get(Fact::Role));
    auto interfaces = interfacesIn(f.get(Fact::Interfaces));
    if (role && interfaces) context.elements.setRole(grandchildren[k].node, *role, *interfaces);
    // Role and interfaces are removed from the kept facts once they are in the element table.
    f.replies[static_cast<size_t>(Fact::Role)].reset();
    f.replies[static_cast<size_t>(Fact::Interfaces)].reset();
    context.reader.keep(grandchildren[k].node, std::move(f));
  }
  return result;
}

std::vector<uint64_t> windowsOf(Context& context, const Node& application) {
  std::vector<uint64_t> result;
  // Only showing windows, in listing order.
  for (const auto& top : topLevels(context, application)) result.push_back(top.node);
  return result;
}

std::optional<uint64_t> activeAmong(const std::vector<TopLevel>& windows) {
  for (const auto& top : windows) {
    // The first Active window in listing order wins.
    if (top.states.has(State::Active)) return top.node;
  }
  return std::nullopt;
}

std::optional<uint64_t> activeWindowOf(Context& context, const Node& application) {
  return activeAmong(topLevels(context, application));
}

std::optional<uint64_t> parentOf(Context& context, const Node& node) {
  // A cached parent answers without a bus call; an application has no parent.
  if (node.entry.parent) return node.entry.parent;
  if (node.entry.application()) return std::nullopt;
  Facts facts = context.reader.read(Target{node.id, &node.entry, ::orvik::atspi::facts({Fact::Parent})}, node.timeoutMs);
  auto ref = objectIn(facts.get(Fact::Parent));
  if (!ref || ref->path == kNullPath) return std::nullopt;
  auto parent = context.elements.intern(ref->bus, ref->path, node.entry.pid);
  // The window is left unknown here; windowOf fills it in for the whole chain.
  context.elements.setParent(node.id, parent.node, std::nullopt);
  return parent.node;
}

std::optional<uint64_t> windowOf(Context& context, const Node& node) {
  if (node.entry.window) return node.entry.window;
  if (node.entry.application()) return std::nullopt;
  // The chain holds the node and every ancestor passed on the way up; each gets the window found.
  std::vector<uint64_t> chain{node.id};
  std::optional<Node> current = node;
  for (int depth = 0; depth < kSearchDepth && current; ++depth) {
    auto parent = parentOf(context, *current);
    if (!parent) return std::nullopt;
    auto next = resolveNode(context, *parent);
    if (!next) return std::nullopt;
    if (next->entry.application() || next->entry.window) {
      // Reaching the application means the last node in the chain is the top-level window; a known
      // window higher up is reused. For node N with parent P under the application, the chain is
      // N, P and the window is P.
      uint64_t window = next->entry.application() ? chain.back() : *next->entry.window;
      for (uint64_t n : chain) context.elements.setWindow(n, window);
      return window;
    }
    chain.push_back(next->id);
    current = std::move(next);
  }
  // Gives up after 40 levels without finding a window.
  return std::nullopt;
}

std::optional<uint64_t> focusedElementOf(Context& context, const Node& application) {
  // A remembered focus hint is confirmed with one States read before it is used.
  if (auto hint = context.focus.focusedIn(application.entry.pid)) {
    if (auto node = resolveNode(context, *hint)) {
      Facts facts = context.reader.read(Target{node->id, &node->entry, ::orvik::atspi::facts({Fact::States})},
                                        node->timeoutMs);
      auto states = statesIn(facts.get(Fact::States));
      if (states && states->has(State::Focused)) {
        context.reader.keep(node->id, std::move(facts));
        return node->id;
      }
    }
  }
  auto window = activeWindowOf(context, application);
  if (!window) return std::nullopt;
  // Breadth first through the shown part of the window, one batch a level.
  std::vector<Node> level;
  if (auto w = resolveNode(context, *window)) level.push_back(std::move(*w));
  size_t seen = 0;
  // Stops after 40 levels, at an empty level, or once 3000 children have been queued.
  for (int depth = 0; depth < kSearchDepth && !level.empty() && seen < kSearchNodes; ++depth) {
    std::vector<Target> targets;
    for (const auto& n : level) targets.push_back({n.id, &n.entry, facts({Fact::States, Fact::Children}), -1});
    auto results = context.reader.read(targets, application.timeoutMs);
    std::vector<Node> next;
    for (size_t i = 0; i < level.size(); ++i) {
      auto states = statesIn(results[i].get(Fact::States));
      if (!states) continue;
      // depth > 0 keeps the window itself from being taken as the focused element.
      if (depth > 0 && states->has(State::Focused)) {
        // Saved as the hint for the next call.
        context.focus.focused(application.entry.pid, level[i].id);
        context.reader.keep(level[i].id, std::move(results[i]));
        return level[i].id;
      }
      // Children of a node that is neither showing nor visible are not searched.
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
    // Without an active window the first showing window is searched.
    window = all.front();
  }
  std::deque<std::pair<uint64_t, int>> queue{{*window, 0}};
  while (!queue.empty()) {
    auto [id, depth] = queue.front();
    queue.pop_front();
    auto node = resolveNode(context, id);
    if (!node) continue;
    // Each node taken from the queue costs two batches: its child list, then its children's states
    // and roles.
    Facts own = context.reader.read(Target{node->id, &node->entry, facts({Fact::Children})}, node->timeoutMs);
    auto children = readChildren(context, *node, objectsIn(own.get(Fact::Children)), facts({Fact::States}));
    for (const auto& child : children) {
      if (child.entry.role && static_cast<Role>(*child.entry.role) == Role::MenuBar) return child.node;
      auto states = statesIn(child.facts.get(Fact::States));
      // Children are queued only while visible and at depth 3 or less, so children found at depth
      // 4 are checked for the menu bar but not searched.
      if (depth + 1 < kMenuBarDepth && states && states->has(State::Visible)) queue.emplace_back(child.node, depth + 1);
    }
  }
  return std::nullopt;
}

namespace {

std::optional<Context::Placement> placementOf(Context& context, uint64_t window, const Node& node) {
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(context.placementsMutex);
    auto it = context.placements.find(window);
    // Returns a copy; the lock is released before any bus read, so two threads may both read and
    // the later write is kept.
    if (it != context.placements.end() && now - it->second.read < kPlacementFreshFor) return it->second;
  }
  auto w = resolveNode(context, window);
  if (!w) return std::nullopt;
  Facts facts = context.reader.read(Target{w->id, &w->entry, ::orvik::atspi::facts({Fact::Name, Fact::Extents})},
                                    w->timeoutMs);
  auto title = stringIn(facts.get(Fact::Name));
  auto extents = extentsIn(facts.get(Fact::Extents));
  // Nothing is cached without extents, so the next call reads again.
  if (!extents) return std::nullopt;
  std::optional<platform::Rect> bounds;
  platform::Point origin{0, 0};
  if (node.app.windowRelativeExtents) {
    // The toolkit cannot say where its window is: found by title and size.
    if (!title || !context.windowBounds) return std::nullopt;
    // Looks the window up by process, title and content size.
    bounds = context.windowBounds(node.entry.pid, *title, extents->width, extents->height);
    if (!bounds) return std::nullopt;
    // Its (0, 0) is the window's content, which sits inside the X window by
    // the same margin on every side (GTK 4 keeps an invisible resize border).
    origin = {bounds->x + std::max(0.0, (bounds->width - extents->width) / 2),
              bounds->y + std::max(0.0, (bounds->height - extents->height) / 2)};
  } else {
    if (!context.clientArea) return std::nullopt;
    // Extents already in screen terms are turned into a frame by clientArea; the origin stays (0,
    // 0).
    bounds = context.clientArea(
        node.entry.pid, {double(extents->x), double(extents->y), double(extents->width), double(extents->height)});
    if (!bounds) return std::nullopt;
  }
  // `now` was taken before the read, so freshness counts from its start.
  Context::Placement placement{*bounds, origin, now};
  std::lock_guard lock(context.placementsMutex);
  context.placements[window] = placement;
  return placement;
}

}  // namespace

std::optional<platform::Point> originFor(Context& context, const Node& node) {
  // Toolkits that report screen extents need no offset.
  if (!node.app.windowRelativeExtents) return platform::Point{0, 0};
  auto window = windowOf(context, node);
  if (!window) return std::nullopt;
  auto placement = placementOf(context, *window, node);
  if (!placement) return std::nullopt;
  return placement->origin;
}

std::optional<platform::Rect> windowFrameOf(Context& context, const Node& node) {
  auto window = windowOf(context, node);
  // Only a node that is its own window gets a frame.
  if (!window || *window != node.id) return std::nullopt;
  auto placement = placementOf(context, *window, node);
  if (!placement) return std::nullopt;
  return placement->bounds;
}

}  // namespace orvik::atspi
