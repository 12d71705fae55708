#include "platform/linux/atspi/WalkStart.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/atspi/CacheItems.h"
#include "platform/linux/atspi/Relations.h"
#include "platform/linux/atspi/Roles.h"

namespace orvik::atspi {
namespace {

constexpr const char* kCachePath = "/org/a11y/atspi/cache";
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
  CacheItem cached;
  States states;
  uint64_t node = 0;
};

// A children list as GetChildren gives it, when the cache holds every
// child of `item` (as many as it claims, at indices 0 to n-1).
GVariant* childrenFromCache(const CacheItem& item, const std::vector<const Item*>& cached, const std::string& bus) {
  if (item.childCount <= 0 || cached.size() != size_t(item.childCount)) return nullptr;
  std::vector<const Item*> ordered(cached.size(), nullptr);
  for (const Item* child : cached) {
    int32_t index = child->cached.index;
    if (index < 0 || index >= item.childCount || ordered[index]) return nullptr;
    ordered[index] = child;
  }
  std::vector<GVariant*> references;
  references.reserve(ordered.size());
  for (const Item* child : ordered) {
    references.push_back(g_variant_new("(so)", bus.c_str(), child->cached.path.c_str()));
  }
  return g_variant_new_array(G_VARIANT_TYPE("(so)"), references.data(), references.size());
}

// Items by their parent's path.
using ChildrenOf = std::unordered_map<std::string, std::vector<const Item*>>;

// Reads the cache into `items` (`childrenOf` indexes them) and keeps each
// item's facts in the open walk.
void cachedItems(Context& context, const Node& root, std::vector<Item>& items, ChildrenOf& childrenOf) {
  std::vector<CacheItem> read;
  Call call{root.entry.bus, kCachePath, "org.a11y.atspi.Cache", "GetItems", nullptr, root.timeoutMs};
  call.read = [&read](sd_bus_message* message) { return readCacheItems(message, read); };
  if (!context.calls->call(std::move(call)).ok()) return;
  items.resize(read.size());
  for (size_t i = 0; i < read.size(); ++i) {
    Item& item = items[i];
    item.cached = std::move(read[i]);
    const auto& words = item.cached.states;
    item.states = States::fromWords(words.size() > 0 ? words[0] : 0, words.size() > 1 ? words[1] : 0);
    item.node = context.elements.intern(root.entry.bus, item.cached.path, root.entry.pid).node;
    context.elements.setRole(item.node, item.cached.role, item.cached.interfaces);
  }
  for (const auto& item : items) childrenOf[item.cached.parent].push_back(&item);
  for (const auto& item : items) {
    const CacheItem& cached = item.cached;
    Facts facts;
    facts.put(Fact::States, Reply::answer(g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, cached.states.data(),
                                                                     cached.states.size(), sizeof(uint32_t))));
    facts.put(Fact::Name, Reply::answer(g_variant_new_string(cached.name.c_str())));
    facts.put(Fact::Description, Reply::answer(g_variant_new_string(cached.description.c_str())));
    bool application = static_cast<Role>(cached.role) == Role::Application;
    // An application root has been seen to claim no children while it had one.
    if (cached.childCount == 0 && !application) {
      facts.put(Fact::Children, Reply::answer(g_variant_new_array(G_VARIANT_TYPE("(so)"), nullptr, 0)));
    }
    // Children the cache knows in full need no GetChildren of their own.
    if (root.app.cacheListsChildren && cached.childCount > 0 && !application) {
      auto children = childrenOf.find(cached.path);
      if (children != childrenOf.end()) {
        if (GVariant* list = childrenFromCache(cached, children->second, root.entry.bus)) {
          facts.put(Fact::Children, Reply::answer(list));
        }
      }
    }
    context.reader.keep(item.node, std::move(facts));
  }
  std::lock_guard lock(context.walkSizesMutex);
  context.cacheSizes[root.entry.bus] = items.size();
}

// What the walk will ask of the children of `parent` that the cache does
// not hold, as it asks it of any element first seen as a child.
void aheadOfUncached(Context& context, const Node& root, uint64_t parent, const Facts& read,
                     const std::unordered_set<uint64_t>& inCache, std::deque<Entry>& entries, size_t& budget,
                     std::vector<Target>& ahead) {
  if (!inCache.count(parent)) return;
  for (const auto& ref : objectsIn(read.get(Fact::Children))) {
    if (budget == 0 || ref.path == kNullPath) return;
    auto element = context.elements.intern(ref.bus, ref.path, root.entry.pid);
    if (inCache.count(element.node)) continue;
    auto entry = context.elements.find(element.node);
    if (!entry) continue;
    --budget;
    entries.push_back(std::move(*entry));
    ahead.push_back(firstRead(element.node, entries.back(), textEndFor(root.app)));
  }
}

}  // namespace

std::unique_ptr<FactReader::Walk> startWalk(Context& context, const Node& root) {
  auto walk = context.reader.beginWalk();
  if (!cachePays(context, root)) return walk;
  std::vector<Item> items;
  ChildrenOf childrenOf;
  cachedItems(context, root, items, childrenOf);
  if (items.empty()) return walk;
  // Some toolkits (GTK 4) mark only their windows as showing; there, being
  // visible is all an element says, and only its extents tell a hidden page.
  bool marksShowing = std::any_of(items.begin(), items.end(), [](const Item& item) {
    auto role = static_cast<Role>(item.cached.role);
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
      if (static_cast<Role>(child->cached.role) == Role::MenuBar && path != root.entry.path) continue;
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
  std::unordered_set<uint64_t> inCache;
  for (const auto& item : items) inCache.insert(item.node);
  // Children the cache does not hold (a table's cells), found in the batches
  // below: read on another thread while the walk decodes the rest.
  std::vector<Target> ahead;
  std::deque<Entry> entries;
  size_t budget = kPrefetchLimit;
  int textEnd = textEndFor(root.app);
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
      for (const Item* child : shownChildren(level[i].path)) level.push_back({child->cached.path, child->node});
      // A visible child not showing (on a page not shown, an overlay scroll
      // bar) is left out by the walk only once its place says it is hidden:
      // read that here, and what the walk asks of it should it be shown.
      for (const Item* child : visibleNotShowing(level[i].path)) {
        auto hidden = context.elements.find(child->node);
        if (!hidden || budget == 0) continue;
        --budget;
        FactSet ifPlaced = facts({Fact::Extents});
        if (hidden->role && hidden->interfaces) ifPlaced |= aheadFor(*hidden->role, *hidden->interfaces);
        entries.push_back(std::move(*hidden));
        targets.push_back({child->node, &entries.back(), ifPlaced, textEnd});
        batch.push_back({child->cached.path, child->node});
      }
    }
    auto results = context.reader.read(targets, root.timeoutMs);
    std::vector<Visit> next;
    for (size_t i = 0; i < results.size(); ++i) {
      if (marksShowing) aheadOfUncached(context, root, batch[i].node, results[i], inCache, entries, budget, ahead);
      if (!marksShowing) {
        auto extents = extentsIn(results[i].get(Fact::Extents));
        if (!extents || extents->width != 0 || extents->height != 0) {
          for (const Item* child : shownChildren(batch[i].path)) next.push_back({child->cached.path, child->node});
        }
      }
      context.reader.keep(targets[i].node, std::move(results[i]));
    }
    level = std::move(next);
  }
  context.reader.readAhead(ahead, root.timeoutMs, context.readAhead);
  return walk;
}

}  // namespace orvik::atspi
