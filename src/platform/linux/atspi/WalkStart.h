#pragma once
// The start of a walk over an element tree. What the application's own cache
// of its tree says (roles, interfaces, states, names, descriptions, which
// elements have no children) is kept for the walk, and one batch then reads
// what the walk will ask of every shown element under the root; the walk then
// waits for the few elements the cache did not know. Toolkits without a cache
// (or with a partial one) fall back to reading ahead level by level.
#include <memory>

#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

std::unique_ptr<FactReader::Walk> startWalk(Context& context, const Node& root);

}  // namespace orvik::atspi
