/*
 * Reads input behaviours from world files and control commands and hands them to InputBehaviours.
 * load walks each app's element tree depth first, children before their parent, and applies
 * set_behaviour and scroll_area to elements looked up by name. Malformed entries throw
 * runtime_error rather than being skipped.
 */
#include "platform/sim/input/InputModule.h"

#include <stdexcept>

#include "platform/sim/input/InputBehaviours.h"
#include "platform/sim/core/WorldJson.h"

namespace orvik::sim {
namespace {

using nlohmann::json;

void setBehaviour(World& world, NodeId node, const std::string& attribute, const json& behaviour) {
  // A behaviour is the string "ignore" or "store", or an object whose clamp is an array of two
  // numbers, for example {"clamp": [0, 1]}. Anything else throws and names the accepted forms.
  if (behaviour == "ignore") {
    InputBehaviours::ignoreSets(world, node, attribute);
  } else if (behaviour == "store") {
    InputBehaviours::storeSets(world, node, attribute);
  } else if (behaviour.is_object() && behaviour.contains("clamp")) {
    const auto& range = behaviour["clamp"];
    if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number()) {
      throw std::runtime_error("clamp must be [low, high]");
    }
    InputBehaviours::clampSets(world, node, attribute, range[0].get<double>(), range[1].get<double>());
  } else {
    throw std::runtime_error("unknown set behaviour " + behaviour.dump() + " (ignore, store or {\"clamp\": [lo, hi]})");
  }
}

NodeId named(World& world, const json& element) {
  // An element without a string name, or whose name the world does not know, throws.
  if (!element.contains("name") || !element["name"].is_string()) {
    throw std::runtime_error("an element with set_behaviour or scroll_area needs a name");
  }
  auto id = world.nodeNamed(element["name"].get<std::string>());
  if (!id) throw std::runtime_error("unknown element " + element["name"].dump());
  return *id;
}

}  // namespace

void InputModule::apply(NodeId node, const json& element) {
  if (element.contains("set_behaviour")) {
    const auto& behaviours = element["set_behaviour"];
    if (!behaviours.is_object()) throw std::runtime_error("set_behaviour maps attributes to behaviours");
    // Each key of the object is an attribute name and gets its own behaviour.
    for (const auto& [attribute, behaviour] : behaviours.items()) setBehaviour(*world_, node, attribute, behaviour);
  }
  // scroll_area takes effect only when true; a missing key defaults to false.
  if (element.value("scroll_area", false)) InputBehaviours::scrollArea(*world_, node);
}

void InputModule::walk(const json& element) {
  if (!element.is_object()) return;
  // Children first: a scroll area wires the bars' own behaviours in.
  for (const char* key : {"windows", "children", "elements"}) {
    if (element.contains(key) && element[key].is_array()) {
      for (const auto& child : element[key]) walk(child);
    }
  }
  if (element.contains("menu_bar")) walk(element["menu_bar"]);
  // The node handed to apply is found by the element's name, not by its position in the tree.
  if (element.contains("set_behaviour") || element.contains("scroll_area")) apply(named(*world_, element), element);
}

void InputModule::load(const json& world) {
  if (!world.contains("apps") || !world["apps"].is_array()) return;
  // A world without an apps array loads nothing.
  for (const auto& app : world["apps"]) walk(app);
}

std::optional<json> InputModule::control(const json& command) { return commands_.run(command); }

ControlCommands InputModule::commands() {
  return {
      {"set-behaviour",
       [this](const json& command) {
         // attribute defaults to AXValue, but behaviour is required, and at() throws when it is
         // missing.
         setBehaviour(*world_, commandElement(*world_, command, "element"),
                      command.value("attribute", std::string("AXValue")), command.at("behaviour"));
         return ControlCommands::ok();
       }},
      {"scroll-area",
       [this](const json& command) {
         InputBehaviours::scrollArea(*world_, commandElement(*world_, command, "element"));
         return ControlCommands::ok();
       }},
  };
}

}  // namespace orvik::sim
