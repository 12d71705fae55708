#pragma once
// The JSON form of the desktop world: accessibility values, element trees,
// applications. Used by world files, the demo and control commands.
#include <nlohmann/json.hpp>

#include "platform/sim/core/World.h"

namespace orvik::sim {

// A typed accessibility value: text, integer, real, truth value, null (no
// value), an array, or an object with one key: "point" [x, y], "size"
// [w, h], "rect" [x, y, w, h], "range" [location, length], "url" text,
// "element" name, "error" code, "other" text.
AXValue decodeValue(World& world, const nlohmann::json& json);
nlohmann::json encodeValue(const AXValue& value);

// Adds an element (and its children) under `parent`; returns its id.
NodeId addElement(World& world, pid_t pid, NodeId parent, const nlohmann::json& json);
NodeId addWindowJson(World& world, pid_t pid, const nlohmann::json& json);
pid_t addAppJson(World& world, const nlohmann::json& json);

// Resolves an element reference: a name given in the world, or a number.
std::optional<NodeId> resolveElement(World& world, const nlohmann::json& ref);
// The element a command's `key` refers to; throws std::runtime_error when the
// key is missing or names no element.
NodeId commandElement(World& world, const nlohmann::json& command, const char* key);

}  // namespace orvik::sim
