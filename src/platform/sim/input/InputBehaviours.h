#pragma once
// Behaviours of simulated applications that input tests arrange: values the
// application clamps or ignores, and scroll areas whose scroll bars and
// page actions move their contents.
#include <string>

#include "platform/sim/core/World.h"

namespace orvik::sim::InputBehaviours {

// Numbers set on `attribute` are kept within lo…hi (text is stored as is).
void clampSets(World& world, NodeId node, const std::string& attribute, double lo, double hi);
// Sets of `attribute` succeed and change nothing.
void ignoreSets(World& world, NodeId node, const std::string& attribute);
// Sets of `attribute` are stored (the attribute becomes settable).
void storeSets(World& world, NodeId node, const std::string& attribute);

// Wires an "AXScrollArea" from its children: "AXScrollBar" children become
// its "AXVerticalScrollBar" / "AXHorizontalScrollBar" (by "AXOrientation",
// vertical when absent), the others its "AXContents". A bar's "AXValue"
// (0…1) places the first content element; the area's page actions
// ("AXScrollDownByPage", ...) move it by one view.
void scrollArea(World& world, NodeId area);

}  // namespace orvik::sim::InputBehaviours
