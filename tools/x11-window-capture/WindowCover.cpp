/*
 * Decides whether a window's inside is shown whole: clipped by no ancestor and overlapped by no
 * viewable window stacked above it at any level. shownWhole climbs from the window to the root,
 * checking at each level that the parent's inside contains the window's area and that no later
 * sibling overlaps it. A failed query answers false.
 */
#include "WindowCover.h"

#include <X11/Xutil.h>

#include <memory>

namespace x11capture {
namespace {

// Half-open rectangles: right and bottom lie just past the last pixel, so {0,0,10,10} and
// {10,0,20,10} touch without overlapping.
struct Area {
  long left, top, right, bottom;
  bool contains(const Area& other) const {
    return other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
  }
  bool overlaps(const Area& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

struct XFreeDeleter {
  void operator()(Window* windows) const {
    if (windows) XFree(windows);
  }
};

// The window's inside (without its border) in root coordinates.
bool insideOf(Display* display, Window window, Window root, Area& area) {
  XWindowAttributes attributes;
  int x, y;
  Window child;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
    return false;
  }
  area = {x, y, long(x) + attributes.width, long(y) + attributes.height};
  return true;
}

// The children of `window`, bottom to top, and its parent.
struct Tree {
  Window parent = 0;
  std::unique_ptr<Window, XFreeDeleter> children;
  unsigned count = 0;
};

bool queryTree(Display* display, Window window, Tree& tree) {
  Window root, *list = nullptr;
  if (!XQueryTree(display, window, &root, &tree.parent, &list, &tree.count)) return false;
  tree.children.reset(list);
  return true;
}

}  // namespace

bool shownWhole(Display* display, Window window, const XWindowAttributes& attributes) {
  Area shown;
  if (!insideOf(display, window, attributes.root, shown)) return false;
  for (Window current = window; current != attributes.root;) {
    Tree own, family;
    Area parentInside;
    if (!queryTree(display, current, own) || !own.parent || !queryTree(display, own.parent, family) ||
        !insideOf(display, own.parent, attributes.root, parentInside) || !parentInside.contains(shown)) {
      return false;
    }
    const Window* siblings = family.children.get();
    unsigned index = 0;
    while (index < family.count && siblings[index] != current) ++index;
    // A window missing from its parent's list cannot be judged, so it counts as not shown.
    if (index == family.count) return false;
    // Those after `current` are stacked above it.
    for (++index; index < family.count; ++index) {
      XWindowAttributes above;
      if (!XGetWindowAttributes(display, siblings[index], &above)) continue;  // gone meanwhile
      if (above.map_state != IsViewable || above.c_class == InputOnly) continue;
      // A sibling's x and y place its outer corner within the parent's inside, and its border lies
      // outside its width: at x 10, width 100, border 2 it spans 10 to 114.
      long edge = 2L * above.border_width;
      Area covering{parentInside.left + above.x, parentInside.top + above.y,
                    parentInside.left + above.x + above.width + edge, parentInside.top + above.y + above.height + edge};
      if (covering.overlaps(shown)) return false;
    }
    current = own.parent;
  }
  return true;
}

}  // namespace x11capture
