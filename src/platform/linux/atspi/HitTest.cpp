/*
 * Finds the deepest accessible under a screen point in one application. Windows are tried with the
 * active one first, and each window's extents are shifted by its origin to screen space before the
 * point is tested. Inside the first window that holds the point, descent asks each element for its
 * accessible at the point, in window-relative integer coordinates. When that gives nothing new, it
 * falls back to testing children's extents. The deepest element reached is the answer.
 */
#include "platform/linux/atspi/HitTest.h"

#include <cmath>

#include "platform/linux/atspi/Relations.h"

namespace orvik::atspi {
namespace {

namespace ax = platform::ax;
// Limits the descent, so answers that lead in a cycle still end.
constexpr int kMaxDepth = 40;

// The last shown child whose extents hold the point (later children are
// drawn on top).
std::optional<uint64_t> childAt(Context& context, const Node& node, int32_t x, int32_t y) {
  Facts own = context.reader.read(Target{node.id, &node.entry, facts({Fact::Children})}, node.timeoutMs);
  auto children = visibleChildren(context, node, own.get(Fact::Children));
  // Children are tried from last to first, so the first match is the topmost one.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto child = resolveNode(context, *it);
    if (!child) continue;
    Facts f = context.reader.read(Target{child->id, &child->entry, facts({Fact::Extents})}, child->timeoutMs);
    auto e = extentsIn(f.get(Fact::Extents));
    // The rectangle includes its left and top edges but not its right and bottom ones. For
    // example, x 10 with width 5 holds 10 through 14.
    if (e && x >= e->x && y >= e->y && x < e->x + e->width && y < e->y + e->height) return child->id;
  }
  return std::nullopt;
}

}  // namespace

platform::AXError hitTest(Context& context, Node& application, float x, float y, platform::AXElement& out) {
  if (!application.entry.application()) return ax::kIllegalArgument;
  auto windows = windowsOf(context, application);
  // The active window is on top of the others.
  if (auto active = activeWindowOf(context, application)) {
    std::erase(windows, *active);
    windows.insert(windows.begin(), *active);
  }
  for (uint64_t id : windows) {
    auto window = resolveNode(context, id);
    if (!window) continue;
    Facts f = context.reader.read(Target{window->id, &window->entry, facts({Fact::Extents})}, window->timeoutMs);
    // A timed-out window aborts the whole hit test rather than moving on to the next window.
    if (const Reply* r = f.get(Fact::Extents); !r->ok() && r->fault == Fault::TimedOut) return ax::kCannotComplete;
    auto extents = extentsIn(f.get(Fact::Extents));
    auto origin = originFor(context, *window);
    if (!extents || !origin) continue;
    double left = extents->x + origin->x;
    double top = extents->y + origin->y;
    // `left` and `top` are the window's place on screen, so the test uses the caller's screen
    // coordinates.
    if (x < left || y < top || x >= left + extents->width || y >= top + extents->height) continue;
    // Window-relative toolkits take the point relative to the window too.
    auto px = static_cast<int32_t>(std::floor(x - origin->x));
    auto py = static_cast<int32_t>(std::floor(y - origin->y));
    Node current = std::move(*window);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      Reply reply = context.calls->call({current.entry.bus, current.entry.path, "org.a11y.atspi.Component",
                                         "GetAccessibleAtPoint", g_variant_new("(iiu)", px, py, 0u), current.timeoutMs});
      if (reply.fault == Fault::TimedOut) return ax::kCannotComplete;
      auto ref = objectIn(&reply);
      std::optional<uint64_t> found;
      // An answer counts only if it is not null and not the element asked. Otherwise nothing
      // deeper was named, and childAt is tried instead.
      if (ref && ref->path != kNullPath && !(ref->bus == current.entry.bus && ref->path == current.entry.path)) {
        auto element = context.elements.intern(ref->bus, ref->path, current.entry.pid);
        // The found element records the current one as its parent, along with the current window.
        context.elements.setParent(element.node, current.id, current.entry.window);
        found = element.node;
      } else {
        // Some toolkits (GTK 4) answer nothing below the window: look
        // through the children's places instead.
        found = childAt(context, current, px, py);
      }
      // When nothing deeper is found or the node cannot be resolved, the loop stops, and `current`
      // is the deepest element reached. If no deeper element was found, that is the window itself.
      if (!found) break;
      auto next = resolveNode(context, *found);
      if (!next) break;
      current = std::move(*next);
    }
    out = current.handle();
    return ax::kSuccess;
  }
  // No window of the application holds the point.
  return ax::kNoValue;
}

}  // namespace orvik::atspi
