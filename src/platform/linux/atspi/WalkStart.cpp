#include "platform/linux/atspi/WalkStart.h"

#include <deque>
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

struct Item {
  std::string path;
  std::string parent;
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

// Reads the cache and keeps each item's facts in the open walk.
std::vector<Item> cachedItems(Context& context, const Node& root) {
  Reply reply = context.calls->call(
      {root.entry.bus, kCachePath, "org.a11y.atspi.Cache", "GetItems", nullptr, root.timeoutMs});
  std::vector<Item> items;
  if (!reply.ok() || !reply.value || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE(kItemsType))) return items;
  Variant list = reply.value.child(0);
  gsize n = g_variant_n_children(list.get());
  items.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    Variant raw = list.child(i);
    Item item;
    item.path = pathIn(raw.child(0));
    item.parent = pathIn(raw.child(2));
    item.childCount = g_variant_get_int32(raw.child(4).get());
    item.role = g_variant_get_uint32(raw.child(7).get());
    Variant interfaceNames = raw.child(5);
    Interfaces interfaces;
    for (gsize k = 0; k < g_variant_n_children(interfaceNames.get()); ++k) {
      interfaces.add(g_variant_get_string(interfaceNames.child(k).get(), nullptr));
    }
    Facts facts;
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
    context.reader.keep(item.node, std::move(facts));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::unique_ptr<FactReader::Walk> startWalk(Context& context, const Node& root) {
  auto walk = context.reader.beginWalk();
  std::vector<Item> items = cachedItems(context, root);
  if (items.empty()) return walk;

  std::unordered_map<std::string, std::vector<size_t>> childrenOf;
  for (size_t i = 0; i < items.size(); ++i) childrenOf[items[i].parent].push_back(i);

  // Breadth first under the root through shown elements, as the walk goes.
  std::vector<Entry> entries;
  std::vector<Target> targets;
  entries.reserve(kPrefetchLimit + 1);
  std::deque<std::pair<std::string, uint64_t>> queue{{root.entry.path, root.id}};
  int textEnd = root.app.windowRelativeExtents ? INT32_MAX : -1;
  while (!queue.empty() && entries.size() < kPrefetchLimit) {
    auto [path, node] = queue.front();
    queue.pop_front();
    auto entry = context.elements.find(node);
    if (!entry) continue;
    FactSet wanted = facts({Fact::Extents, Fact::Children});
    if (entry->role && entry->interfaces) wanted |= aheadFor(*entry->role, *entry->interfaces);
    entries.push_back(std::move(*entry));
    targets.push_back({node, &entries.back(), wanted, textEnd});
    auto kids = childrenOf.find(path);
    if (kids == childrenOf.end()) continue;
    for (size_t k : kids->second) {
      const Item& child = items[k];
      if (!child.states.has(State::Visible) || !child.states.has(State::Showing)) continue;
      // The application's menu bar is walked from its own root.
      if (static_cast<Role>(child.role) == Role::MenuBar && path != root.entry.path) continue;
      queue.emplace_back(child.path, child.node);
    }
  }
  auto results = context.reader.read(targets, root.timeoutMs);
  for (size_t i = 0; i < results.size(); ++i) context.reader.keep(targets[i].node, std::move(results[i]));
  return walk;
}

}  // namespace orvik::atspi
