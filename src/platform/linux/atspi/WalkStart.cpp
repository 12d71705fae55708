#include "platform/linux/atspi/WalkStart.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/atspi/Relations.h"
#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kItemsType = "(a((so)(so)(so)iiassusau))";
// More than any walk's limits let it visit.
constexpr size_t kPrefetchLimit = 3000;
// An item of the cache costs about a tenth of what it saves for an element
// the walk visits: a walk that visited fewer than one element in this many
// items last time (a text editor's window beside its menus) goes without.
constexpr size_t kItemsPerVisit = 8;

bool cachePays(Context& context, const Node& root) {
  std::lock_guard lock(context.walkSizesMutex);
  auto items = context.cacheSizes.find(root.entry.bus);
  auto visited = context.walkSizes.find(root.id);
  if (items == context.cacheSizes.end() || visited == context.walkSizes.end()) return true;
  return visited->second * kItemsPerVisit >= items->second;
}

struct Item {
  std::string path;
  std::string parent;
  int32_t index = -1;       // among its parent's children
  int32_t childCount = -1;  // -1: the cache does not say
  uint32_t role = 0;
  States states;
  uint64_t node = 0;
};

std::string pathIn(const Variant& reference) {
  return g_variant_get_string(reference.child(1).get(), nullptr);
}

// A fact as if read by its own call: the reply tuple around `value`.
Reply replyOf(const Variant& value) {
  GVariant* child = value.get();
  Reply reply;
  reply.value = Variant::take(g_variant_new_tuple(&child, 1));
  return reply;
}

// A children list as GetChildren gives it, when the cache holds every
// child of `item` (as many as it claims, at indices 0 to n-1).
std::optional<Variant> childrenFromCache(const Item& item, const std::vector<const Item*>& cached,
                                         const std::string& bus) {
  if (item.childCount <= 0 || cached.size() != size_t(item.childCount)) return std::nullopt;
  std::vector<const Item*> ordered(cached.size(), nullptr);
  for (const Item* child : cached) {
    if (child->index < 0 || child->index >= item.childCount || ordered[child->index]) return std::nullopt;
    ordered[child->index] = child;
  }
  std::vector<GVariant*> references;
  references.reserve(ordered.size());
  for (const Item* child : ordered) {
    references.push_back(g_variant_new("(so)", bus.c_str(), child->path.c_str()));
  }
  return Variant::take(g_variant_new_array(G_VARIANT_TYPE("(so)"), references.data(), references.size()));
}

// Reads the cache and keeps each item's facts in the open walk.
std::vector<Item> cachedItems(Context& context, const Node& root) {
  Reply reply = context.calls->call(
      {root.entry.bus, kCachePath, "org.a11y.atspi.Cache", "GetItems", nullptr, root.timeoutMs});
  std::vector<Item> items;
  if (!reply.ok() || !reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE(kItemsType))) return items;
  Variant list = reply.value.child(0);
  gsize n = g_variant_n_children(list.get());
  items.reserve(n);
  std::vector<Facts> itemFacts(n);
  for (gsize i = 0; i < n; ++i) {
    Variant raw = list.child(i);
    Item item;
    item.path = pathIn(raw.child(0));
    item.parent = pathIn(raw.child(2));
    item.index = g_variant_get_int32(raw.child(3).get());
    item.childCount = g_variant_get_int32(raw.child(4).get());
    item.role = g_variant_get_uint32(raw.child(7).get());
    Variant interfaceNames = raw.child(5);
    Interfaces interfaces;
    for (gsize k = 0; k < g_variant_n_children(interfaceNames.get()); ++k) {
      interfaces.add(g_variant_get_string(interfaceNames.child(k).get(), nullptr));
    }
    Facts& facts = itemFacts[i];
    facts.put(Fact::States, replyOf(raw.child(9)));
    facts.put(Fact::Name, replyOf(raw.child(6)));
    facts.put(Fact::Description, replyOf(raw.child(8)));
    // An application root has been seen to claim no children while it had one.
    if (item.childCount == 0 && static_cast<Role>(item.role) != Role::Application) {
      facts.put(Fact::Children, replyOf(Variant::take(g_variant_new_array(G_VARIANT_TYPE("(so)"), nullptr, 0))));
    }
    if (auto states = statesIn(facts.get(Fact::States))) item.states = *states;
    item.node = context.elements.intern(root.entry.bus, item.path, root.entry.pid).node;
    context.elements.setRole(item.node, item.role, interfaces);
    items.push_back(std::move(item));
  }
  // Children the cache knows in full need no GetChildren of their own.
  std::unordered_map<std::string, std::vector<const Item*>> childrenOf;
  if (root.app.cacheListsChildren) {
    for (const auto& item : items) childrenOf[item.parent].push_back(&item);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.childCount > 0 && static_cast<Role>(item.role) != Role::Application) {
      auto cached = childrenOf.find(item.path);
      if (cached != childrenOf.end()) {
        if (auto children = childrenFromCache(item, cached->second, root.entry.bus)) {
          itemFacts[i].put(Fact::Children, replyOf(*children));
        }
      }
    }
    context.reader.keep(item.node, std::move(itemFacts[i]));
  }
  std::lock_guard lock(context.walkSizesMutex);
  context.cacheSizes[root.entry.bus] = items.size();
  return items;
}

}  // namespace

std::unique_ptr<FactReader::Walk> startWalk(Context& context, const Node& root) {
  auto walk = context.reader.beginWalk();
  if (!cachePays(context, root)) return walk;
  std::vector<Item> items = cachedItems(context, root);
  if (items.empty()) return walk;

  std::unordered_map<std::string, std::vector<const Item*>> childrenOf;
  for (const auto& item : items) childrenOf[item.parent].push_back(&item);
  // Some toolkits (GTK 4) mark only their windows as showing; there, being
  // visible is all an element says, and only its extents tell a hidden page.
  bool marksShowing = std::any_of(items.begin(), items.end(), [](const Item& item) {
    auto role = static_cast<Role>(item.role);
    bool window = role == Role::Frame || role == Role::Window || role == Role::Dialog || role == Role::Application;
    return !window && item.states.has(State::Showing);
  });
  auto shownChildren = [&](const std::string& path) {
    std::vector<const Item*> shown;
    auto kids = childrenOf.find(path);
    if (kids == childrenOf.end()) return shown;
    for (const Item* child : kids->second) {
      if (!child->states.has(State::Visible) || (marksShowing && !child->states.has(State::Showing))) continue;
      // The application's menu bar is walked from its own root.
      if (static_cast<Role>(child->role) == Role::MenuBar && path != root.entry.path) continue;
      shown.push_back(child);
    }
    return shown;
  };

  auto visibleNotShowing = [&](const std::string& path) {
    std::vector<const Item*> found;
    auto kids = childrenOf.find(path);
    if (kids == childrenOf.end()) return found;
    for (const Item* child : kids->second) {
      if (child->states.has(State::Visible) && !child->states.has(State::Showing)) found.push_back(child);
    }
    return found;
  };

  // Breadth first under the root through shown elements, as the walk goes:
  // where showing is marked, the whole shown tree in one batch; elsewhere one
  // batch per level, leaving out what has no area.
  struct Visit {
    std::string path;
    uint64_t node;
  };
  std::deque<Entry> entries;
  size_t budget = kPrefetchLimit;
  int textEnd = root.app.windowRelativeExtents ? INT32_MAX : -1;
  std::vector<Visit> level{{root.entry.path, root.id}};
  while (!level.empty() && budget > 0) {
    std::vector<Visit> batch;
    std::vector<Target> targets;
    for (size_t i = 0; i < level.size() && budget > 0; ++i) {
      auto entry = context.elements.find(level[i].node);
      if (!entry) continue;
      --budget;
      FactSet wanted = facts({Fact::Extents, Fact::Children});
      if (entry->role && entry->interfaces) wanted |= aheadFor(*entry->role, *entry->interfaces);
      entries.push_back(std::move(*entry));
      targets.push_back({level[i].node, &entries.back(), wanted, textEnd});
      batch.push_back(level[i]);
      if (!marksShowing) continue;
      for (const Item* child : shownChildren(level[i].path)) level.push_back({child->path, child->node});
      // A visible child not showing (on a page not shown) is left out by
      // the walk only once its place says it has no area: read that here.
      for (const Item* child : visibleNotShowing(level[i].path)) {
        auto hidden = context.elements.find(child->node);
        if (!hidden || budget == 0) continue;
        --budget;
        entries.push_back(std::move(*hidden));
        targets.push_back({child->node, &entries.back(), facts({Fact::Extents}), textEnd});
        batch.push_back({child->path, child->node});
      }
    }
    auto results = context.reader.read(targets, root.timeoutMs);
    std::vector<Visit> next;
    for (size_t i = 0; i < results.size(); ++i) {
      if (!marksShowing) {
        auto extents = extentsIn(results[i].get(Fact::Extents));
        if (!extents || extents->width != 0 || extents->height != 0) {
          for (const Item* child : shownChildren(batch[i].path)) next.push_back({child->path, child->node});
        }
      }
      context.reader.keep(targets[i].node, std::move(results[i]));
    }
    level = std::move(next);
  }
  return walk;
}

}  // namespace orvik::atspi
