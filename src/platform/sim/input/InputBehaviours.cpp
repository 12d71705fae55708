/*
 * Installs per-node set and action hooks in the World that mimic how an application reacts to
 * accessibility writes: clamping, ignoring or storing values, and scroll areas whose bars
 * reposition their content. Data flows one way: a bar's AXValue (0…1) changes through a set or a
 * page action, then placeContent recomputes the first content element's AXPosition. The hooks lock
 * the world mutex themselves, and placeContent relies on its callers holding it.
 */
#include "platform/sim/input/InputBehaviours.h"

#include <algorithm>

namespace orvik::sim::InputBehaviours {
namespace {

namespace ax = platform::ax;

// Integers and doubles both become doubles. Any other kind, such as text or points, yields
// nullopt, which callers treat as 0 or as not a number.
std::optional<double> numberOf(const AXValue& value) {
  if (const auto* i = value.get<int64_t>()) return static_cast<double>(*i);
  if (const auto* d = value.get<double>()) return *d;
  return std::nullopt;
}

// Reads without creating the attribute (a missing one must stay missing).
const AXValue* find(Node& node, const std::string& attribute) {
  auto it = node.attributes.find(attribute);
  return it == node.attributes.end() ? nullptr : &it->second;
}

template <class T>
const T* get(Node& node, const std::string& attribute) {
  const AXValue* value = find(node, attribute);
  return value ? value->get<T>() : nullptr;
}

struct Geometry {
  platform::Point position;
  platform::Size size;
};

std::optional<Geometry> geometry(Node& node) {
  const auto* p = get<platform::Point>(node, "AXPosition");
  const auto* s = get<platform::Size>(node, "AXSize");
  if (!p || !s) return std::nullopt;
  return Geometry{*p, *s};
}

// Places the area's first content element for bar values (0…1) on each axis.
void placeContent(World& world, NodeId areaId) {
  // Takes no lock itself; pageBy, scrollArea and the bar set hook all hold the world mutex when
  // they call it.
  Node* area = world.findNode(areaId);
  if (!area) return;
  auto view = geometry(*area);
  const auto* contents = get<platform::AXArray>(*area, "AXContents");
  if (!view || !contents || contents->empty()) return;
  const auto* first = contents->front().get<AXElement>();
  Node* content = first ? world.findNode(first->node) : nullptr;
  if (!content) return;
  auto extent = geometry(*content);
  if (!extent) return;
  auto barValue = [&](const char* attribute) {
    const auto* bar = get<AXElement>(*area, attribute);
    Node* node = bar ? world.findNode(bar->node) : nullptr;
    const AXValue* value = node ? find(*node, "AXValue") : nullptr;
    // A missing bar, bar node or AXValue, or a non-numeric value, counts as 0, which aligns the
    // content with the view's top or left edge.
    return value ? numberOf(*value).value_or(0) : 0.0;
  };
  // The offset is the bar value times the overflow, floored at zero when the content is smaller
  // than the view. For example, a view at y=100 with height 200, content height 500 and bar 0.5
  // gives y = 100 − 0.5·300 = −50.
  double x = view->position.x - barValue("AXHorizontalScrollBar") * std::max(0.0, extent->size.width - view->size.width);
  double y = view->position.y - barValue("AXVerticalScrollBar") * std::max(0.0, extent->size.height - view->size.height);
  content->attributes["AXPosition"] = AXValue(platform::Point{x, y});
}

void pageBy(World& world, NodeId areaId, bool vertical, double direction) {
  std::lock_guard lock(world.mutex());
  Node* area = world.findNode(areaId);
  if (!area) return;
  const auto* bar = get<AXElement>(*area, vertical ? "AXVerticalScrollBar" : "AXHorizontalScrollBar");
  Node* barNode = bar ? world.findNode(bar->node) : nullptr;
  auto view = geometry(*area);
  const auto* contents = get<platform::AXArray>(*area, "AXContents");
  if (!barNode || !view || !contents || contents->empty()) return;
  const auto* first = contents->front().get<AXElement>();
  Node* content = first ? world.findNode(first->node) : nullptr;
  auto extent = content ? geometry(*content) : std::nullopt;
  if (!extent) return;
  // One page is viewLength/overflow in bar units. With height 200 and overflow 300, a page down
  // adds about 0.667, clamped into 0…1, so two pages reach the end.
  double viewLength = vertical ? view->size.height : view->size.width;
  double overflow = (vertical ? extent->size.height : extent->size.width) - viewLength;
  // Content that fits the view has no overflow; returning here also avoids dividing by zero or by
  // a negative number.
  if (overflow <= 0) return;
  const AXValue* current = find(*barNode, "AXValue");
  double value = current ? numberOf(*current).value_or(0) : 0.0;
  barNode->attributes["AXValue"] = AXValue(std::clamp(value + direction * viewLength / overflow, 0.0, 1.0));
  placeContent(world, areaId);
}

}  // namespace

void clampSets(World& world, NodeId node, const std::string& attribute, double lo, double hi) {
  world.withNode(node, [&](Node& n) {
    n.settable.insert(attribute);
    // The hook replaces plain storing. A number is clamped and stored under the name it was set
    // as, and anything else is stored unchanged; with lo 0 and hi 10, setting 14 stores 10.
    n.setHooks[attribute] = [lo, hi](World& w, NodeId id, const std::string& name, const AXValue& value) {
      std::lock_guard lock(w.mutex());
      Node* target = w.findNode(id);
      if (!target) return ax::kInvalidUIElement;
      auto number = numberOf(value);
      target->attributes[name] = number ? AXValue(std::clamp(*number, lo, hi)) : value;
      return ax::kSuccess;
    };
  });
}

void ignoreSets(World& world, NodeId node, const std::string& attribute) {
  world.withNode(node, [&](Node& n) {
    n.settable.insert(attribute);
    // The attribute stays advertised as settable, but the value is discarded with kSuccess, so
    // readers keep seeing the old value.
    n.setHooks[attribute] = [](World&, NodeId, const std::string&, const AXValue&) { return ax::kSuccess; };
  });
}

void storeSets(World& world, NodeId node, const std::string& attribute) {
  world.withNode(node, [&](Node& n) {
    n.settable.insert(attribute);
    // Erasing the hook removes any clamp or ignore hook installed earlier for this attribute.
    n.setHooks.erase(attribute);
  });
}

void scrollArea(World& world, NodeId areaId) {
  std::vector<NodeId> bars;
  {
    std::lock_guard lock(world.mutex());
    Node* area = world.findNode(areaId);
    if (!area) return;
    platform::AXArray contents;
    // Children are classified in order. Each AXScrollBar becomes the vertical or horizontal bar,
    // and a later bar of the same orientation overwrites the earlier one; everything else is
    // appended to AXContents.
    for (NodeId childId : area->children) {
      Node* child = world.findNode(childId);
      if (!child) continue;
      AXElement element{AXElement::Kind::Node, child->pid, childId};
      const AXValue* role = find(*child, "AXRole");
      if (role && *role == AXValue("AXScrollBar")) {
        const AXValue* orientation = find(*child, "AXOrientation");
        bool horizontal = orientation && *orientation == AXValue("AXHorizontalOrientation");
        area->attributes[horizontal ? "AXHorizontalScrollBar" : "AXVerticalScrollBar"] = AXValue(element);
        // An existing bar value is kept, while a bar without one starts at 0.0.
        if (!find(*child, "AXValue")) child->attributes["AXValue"] = AXValue(0.0);
        bars.push_back(childId);
      } else {
        contents.push_back(AXValue(element));
      }
    }
    area->attributes["AXContents"] = AXValue(std::move(contents));
    const std::vector<std::pair<std::string, std::pair<bool, double>>> pages{
        {"AXScrollUpByPage", {true, -1}},
        {"AXScrollDownByPage", {true, 1}},
        {"AXScrollLeftByPage", {false, -1}},
        {"AXScrollRightByPage", {false, 1}}};
    for (const auto& [action, move] : pages) {
      // Only page actions the area already lists get a hook; the others stay unsupported.
      if (std::find(area->actions.begin(), area->actions.end(), action) == area->actions.end()) continue;
      area->actionHooks[action] = [vertical = move.first, by = move.second](World& w, NodeId id, const std::string&) {
        pageBy(w, id, vertical, by);
        return ax::kSuccess;
      };
    }
    placeContent(world, areaId);
  }
  for (NodeId bar : bars) {
    world.withNode(bar, [&](Node& n) {
      // A bar that the application lets the user drag; "settable" in the
      // world decides whether accessibility may move it.
      n.setHooks["AXValue"] = [areaId](World& w, NodeId id, const std::string&, const AXValue& value) {
        std::lock_guard lock(w.mutex());
        Node* target = w.findNode(id);
        auto number = numberOf(value);
        // Non-numeric values are rejected with kIllegalArgument, unlike clampSets, which stores
        // them. A vanished node gives the same error.
        if (!target || !number) return ax::kIllegalArgument;
        target->attributes["AXValue"] = AXValue(std::clamp(*number, 0.0, 1.0));
        placeContent(w, areaId);
        return ax::kSuccess;
      };
    });
  }
}

}  // namespace orvik::sim::InputBehaviours
