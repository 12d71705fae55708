/*
 * Turns the JSON world format into World state and encodes accessibility values back to JSON.
 * decodeValue maps plain JSON to AXValue and one-key objects to typed values. addAppJson builds an
 * application, then its windows through addWindowJson and its elements through the recursive
 * addElement. Element references given by name in an element's "attributes" are collected in a
 * thread-local list owned by the outermost addElement call, and are resolved once that whole
 * subtree exists. Malformed input is reported by throwing std::runtime_error.
 */
#include "platform/sim/core/WorldJson.h"

#include <stdexcept>

namespace orvik::sim {
namespace {

using nlohmann::json;

// Integer and floating JSON numbers are both accepted and read as double; anything else throws,
// naming `what` in the message.
double number(const json& j, const char* what) {
  if (!j.is_number()) throw std::runtime_error(std::string("expected a number in ") + what);
  return j.get<double>();
}

platform::Rect rectFrom(const json& j, const char* what) {
  // The four numbers are taken in x, y, width, height order: [10, 20, 300, 200] gives origin (10,
  // 20) and size 300 by 200.
  if (!j.is_array() || j.size() != 4) throw std::runtime_error(std::string(what) + " must be [x, y, width, height]");
  return {number(j[0], what), number(j[1], what), number(j[2], what), number(j[3], what)};
}

// A member, or an empty value of the same kind when it is absent (kept
// alive, unlike the temporary json::value() returns).
const json& member(const json& j, const char* key, bool array) {
  // Function-local statics outlive every call, so the returned reference is always valid. `array`
  // chooses which empty kind stands in, so callers can loop over absent lists and objects alike.
  static const json emptyArray = json::array();
  static const json emptyObject = json::object();
  auto it = j.find(key);
  if (it != j.end()) return *it;
  return array ? emptyArray : emptyObject;
}

// Pending element references ("element": name) are resolved after the whole
// tree exists, since they may point forward.
struct PendingReference {
  NodeId node;
  std::string attribute;
  std::string target;
};
// Null outside an addElement call. The outermost call points it at its own vector and nested calls
// append to that vector; thread_local keeps loads on different threads apart.
thread_local std::vector<PendingReference>* pendingReferences = nullptr;

}  // namespace

AXValue decodeValue(World& world, const json& j) {
  if (j.is_null()) return AXValue();
  if (j.is_boolean()) return AXValue(j.get<bool>());
  // Integers are tested before other numbers, so 3 becomes an int64 and 3.5 a double.
  if (j.is_number_integer()) return AXValue(j.get<int64_t>());
  if (j.is_number()) return AXValue(j.get<double>());
  if (j.is_string()) return AXValue(j.get<std::string>());
  if (j.is_array()) {
    platform::AXArray items;
    for (const auto& item : j) items.push_back(decodeValue(world, item));
    return AXValue(std::move(items));
  }
  // Any other object must have exactly one key naming the kind, e.g. {"point": [1, 2]} or {"rect":
  // [0, 0, 50, 20]}.
  if (!j.is_object() || j.size() != 1) throw std::runtime_error("a typed value is an object with one key");
  const std::string kind = j.begin().key();
  const json& v = j.begin().value();
  if (kind == "point") return AXValue(platform::Point{number(v.at(0), "point"), number(v.at(1), "point")});
  if (kind == "size") return AXValue(platform::Size{number(v.at(0), "size"), number(v.at(1), "size")});
  if (kind == "rect") return AXValue(rectFrom(v, "rect"));
  if (kind == "range") return AXValue(platform::AXRange{v.at(0).get<int64_t>(), v.at(1).get<int64_t>()});
  if (kind == "url") return AXValue(platform::AXURL{v.get<std::string>()});
  if (kind == "error") return AXValue(platform::AXErrorValue{v.get<int32_t>(), true});
  if (kind == "other") return AXValue(platform::AXOther{v.get<std::string>()});
  // Here a reference is resolved at once, so the name must already exist in the world; only
  // addElement's "attributes" defers named references.
  if (kind == "element") {
    auto id = resolveElement(world, v);
    if (!id) throw std::runtime_error("unknown element " + v.dump());
    return AXValue(world.elementOf(*id));
  }
  throw std::runtime_error("unknown value kind " + kind);
}

json encodeValue(const AXValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        // Empty values become null, and strings, integers, doubles and bools become plain JSON.
        // Elements become {"element": id, "pid": pid}, and the other kinds become one-key objects
        // named like decodeValue's kinds.
        if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
        else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
                           std::is_same_v<T, bool>)
          return v;
        else if constexpr (std::is_same_v<T, platform::AXElement>) return {{"element", v.node}, {"pid", v.pid}};
        else if constexpr (std::is_same_v<T, platform::AXArray>) {
          json items = json::array();
          for (const auto& item : v) items.push_back(encodeValue(item));
          return items;
        } else if constexpr (std::is_same_v<T, platform::Point>) return {{"point", {v.x, v.y}}};
        else if constexpr (std::is_same_v<T, platform::Size>) return {{"size", {v.width, v.height}}};
        else if constexpr (std::is_same_v<T, platform::Rect>) return {{"rect", {v.x, v.y, v.width, v.height}}};
        else if constexpr (std::is_same_v<T, platform::AXRange>) return {{"range", {v.location, v.length}}};
        else if constexpr (std::is_same_v<T, platform::AXURL>) return {{"url", v.absolute}};
        else if constexpr (std::is_same_v<T, platform::AXErrorValue>) return {{"error", v.code}};
        else return {{"other", v.description}};
      },
      value.value);
}

std::optional<NodeId> resolveElement(World& world, const json& ref) {
  // A number is taken as a node id as it stands, without checking that such a node exists; a
  // string is looked up by name.
  if (ref.is_number_unsigned() || ref.is_number_integer()) return ref.get<NodeId>();
  if (ref.is_string()) return world.nodeNamed(ref.get<std::string>());
  return std::nullopt;
}

// Throws when the key is missing or names no element. A numeric id passes unchecked, as in
// resolveElement.
NodeId commandElement(World& world, const json& command, const char* key) {
  if (!command.contains(key)) throw std::runtime_error(std::string("missing ") + key);
  auto id = resolveElement(world, command[key]);
  if (!id) throw std::runtime_error("unknown element " + command[key].dump());
  return *id;
}

NodeId addElement(World& world, pid_t pid, NodeId parent, const json& j) {
  if (!j.is_object()) throw std::runtime_error("an element is an object");
  std::map<std::string, AXValue> attributes;
  // Shorthand keys map to their AX attribute names and are decoded with decodeValue, so {"title":
  // "Save"} sets AXTitle.
  static const std::vector<std::pair<const char*, const char*>> shorthands{
      {"role", "AXRole"},   {"subrole", "AXSubrole"},     {"title", "AXTitle"},
      {"description", "AXDescription"}, {"value", "AXValue"}, {"placeholder", "AXPlaceholderValue"},
      {"enabled", "AXEnabled"}, {"selected", "AXSelected"}, {"minimized", "AXMinimized"},
      {"help", "AXHelp"}};
  std::vector<PendingReference> local;
  // The outermost call installs its own list. Reset clears the pointer when that call returns or
  // throws, so no pointer to `local` outlives it.
  bool outer = pendingReferences == nullptr;
  if (outer) pendingReferences = &local;
  struct Reset {
    bool outer;
    ~Reset() {
      if (outer) pendingReferences = nullptr;
    }
  } reset{outer};

  for (const auto& [key, attribute] : shorthands) {
    if (j.contains(key)) attributes[attribute] = decodeValue(world, j[key]);
  }
  // "url" takes a bare string and stores it as AXURL.
  if (j.contains("url")) attributes["AXURL"] = AXValue(platform::AXURL{j["url"].get<std::string>()});
  if (j.contains("frame")) {
    auto frame = rectFrom(j["frame"], "frame");
    // A frame is stored as separate AXPosition and AXSize attributes, as addWindow does.
    attributes["AXPosition"] = AXValue(platform::Point{frame.x, frame.y});
    attributes["AXSize"] = AXValue(platform::Size{frame.width, frame.height});
  }
  std::vector<std::pair<std::string, std::string>> references;
  if (j.contains("attributes")) {
    for (const auto& [name, value] : member(j, "attributes", false).items()) {
      // Only a one-key object with a string "element" is deferred; a numeric element reference or
      // any other value is decoded now.
      if (value.is_object() && value.size() == 1 && value.contains("element") && value["element"].is_string()) {
        references.emplace_back(name, value["element"].get<std::string>());
        continue;
      }
      attributes[name] = decodeValue(world, value);
    }
  }
  // A missing "name" gives an empty one, which addNode does not register.
  NodeId id = world.addNode(pid, parent, std::move(attributes), j.value("name", std::string()));
  // The lambda runs under the World lock and touches only the node.
  world.withNode(id, [&](Node& node) {
    for (const auto& s : member(j, "settable", true)) node.settable.insert(s.get<std::string>());
    for (const auto& a : member(j, "actions", true)) node.actions.push_back(a.get<std::string>());
    for (const auto& [attribute, code] : member(j, "errors", false).items()) {
      node.attributeErrors[attribute] = code.get<AXError>();
    }
    for (const auto& [action, code] : member(j, "action_errors", false).items()) {
      node.actionErrors[action] = code.get<AXError>();
    }
    node.decomposesText = j.value("decomposes", false);
  });
  // Deferred references are recorded against the new node id, in the outermost call's list.
  for (auto& [attribute, target] : references) pendingReferences->push_back({id, attribute, target});
  // Focus is set before the children are added, so a focused child or later sibling takes it over.
  if (j.value("focused", false)) world.setFocusedElement(pid, id);
  for (const auto& child : member(j, "children", true)) addElement(world, pid, id, child);

  // Resolution waits until the whole subtree, children included, exists; a target may also be any
  // node added earlier. An unknown name throws, after the references before it have been set.
  if (outer) {
    for (const auto& pending : local) {
      auto target = world.nodeNamed(pending.target);
      if (!target) throw std::runtime_error("unknown element " + pending.target);
      auto element = world.elementOf(*target);
      world.withNode(pending.node, [&](Node& node) { node.attributes[pending.attribute] = AXValue(element); });
    }
  }
  return id;
}

NodeId addWindowJson(World& world, pid_t pid, const json& j) {
  // Without a frame, a window gets origin (100, 100) and size 800 by 600.
  auto frame = j.contains("frame") ? rectFrom(j["frame"], "frame") : platform::Rect{100, 100, 800, 600};
  // A null title is present without a value (set below).
  std::string title = j.contains("title") && !j["title"].is_null() ? j["title"].get<std::string>() : std::string();
  NodeId id = world.addWindow(pid, title, frame, j.value("subrole", std::string("AXStandardWindow")),
                              j.value("name", std::string()));
  std::map<std::string, AXValue> extraAttributes;
  // Extra attributes are decoded before the node is changed under the lock, because decoding an
  // element reference calls nodeNamed, which takes the lock. They are applied after the base
  // attributes, so they override them.
  for (const auto& [name, value] : member(j, "attributes", false).items()) extraAttributes[name] = decodeValue(world, value);
  world.withNode(id, [&](Node& node) {
    if (j.contains("title") && j["title"].is_null()) node.attributes["AXTitle"] = AXValue();
    node.attributes["AXMinimized"] = AXValue(j.value("minimized", false));
    node.onScreen = j.value("on_screen", true);
    // "number" replaces the window-server number that addWindow assigned.
    if (j.contains("number")) node.windowNumber = j["number"].get<uint32_t>();
    if (j.contains("window_server")) node.windowServer = j["window_server"];
    for (auto& [name, value] : extraAttributes) node.attributes[name] = std::move(value);
    for (const auto& s : member(j, "settable", true)) node.settable.insert(s.get<std::string>());
    for (const auto& a : member(j, "actions", true)) node.actions.push_back(a.get<std::string>());
    for (const auto& [attribute, code] : member(j, "errors", false).items()) {
      node.attributeErrors[attribute] = code.get<AXError>();
    }
  });
  // Each child goes through addElement as its own outermost call, so its named references resolve
  // when that call ends.
  for (const auto& child : member(j, "children", true)) addElement(world, pid, id, child);
  // Focusing happens after the children exist, and posts AXFocusedWindowChanged.
  if (j.value("focused", false)) world.focusWindow(id);
  return id;
}

pid_t addAppJson(World& world, const json& j) {
  if (!j.is_object() || !j.contains("pid")) throw std::runtime_error("an application needs a pid");
  App app;
  // Every other field is optional; the name and bundle fields count only when they are strings.
  app.pid = j["pid"].get<pid_t>();
  if (j.contains("name") && j["name"].is_string()) app.name = j["name"].get<std::string>();
  if (j.contains("bundle_id") && j["bundle_id"].is_string()) app.bundleId = j["bundle_id"].get<std::string>();
  if (j.contains("bundle_path") && j["bundle_path"].is_string()) app.bundlePath = j["bundle_path"].get<std::string>();
  std::string policy = j.value("policy", std::string("regular"));
  // Any policy other than "accessory" or "prohibited", a misspelt one included, gives Regular.
  app.policy = policy == "accessory"    ? platform::ActivationPolicy::Accessory
               : policy == "prohibited" ? platform::ActivationPolicy::Prohibited
                                        : platform::ActivationPolicy::Regular;
  app.hidden = j.value("hidden", false);
  app.terminated = j.value("terminated", false);
  app.latencySeconds = j.value("latency", 0.0);
  app.hung = j.value("hung", false);
  app.activateResult = j.value("activate_result", true);
  app.observerCreateFails = j.value("observer_create_fails", false);
  pid_t pid = world.addApp(std::move(app));
  // The parent is recorded in the process tree only when "parent_pid" is present.
  if (j.contains("parent_pid")) world.setProcessParent(pid, j["parent_pid"].get<pid_t>());
  NodeId firstWindow = 0;
  bool anyFocused = false;
  for (const auto& window : member(j, "windows", true)) {
    NodeId id = addWindowJson(world, pid, window);
    if (!firstWindow) firstWindow = id;
    // anyFocused reads each window's own "focused" flag. When none is set, the first window is
    // focused below unless "focus_first_window" is false.
    anyFocused = anyFocused || window.value("focused", false);
  }
  // An application's first window is its focused one unless said otherwise.
  if (firstWindow && !anyFocused && j.value("focus_first_window", true)) world.focusWindow(firstWindow);
  // Top-level elements hang under the application root, since parent 0 resolves to it.
  for (const auto& element : member(j, "elements", true)) addElement(world, pid, 0, element);
  if (j.contains("menu_bar")) {
    NodeId bar = addElement(world, pid, 0, j["menu_bar"]);
    // elementOf takes the lock itself, so it runs before the lock below; findApp and findNode then
    // need the lock held.
    auto element = world.elementOf(bar);
    std::lock_guard lock(world.mutex());
    App* a = world.findApp(pid);
    // The application root's AXMenuBar points at the menu bar element.
    if (a) world.findNode(a->root)->attributes["AXMenuBar"] = AXValue(element);
  }
  return pid;
}

}  // namespace orvik::sim
