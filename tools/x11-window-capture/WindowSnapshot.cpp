#include "WindowSnapshot.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include "Repaints.h"
#include "WindowCover.h"
#include "XErrors.h"

namespace x11capture {
namespace {

bool shown(Display* display, Window window, XWindowAttributes& attributes) {
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
         attributes.width > 0 && attributes.height > 0;
}

// The window redirected off-screen for as long as this lives. Composite
// drops a redirect when its client disconnects, so none outlives the tool.
class OffScreen {
 public:
  OffScreen(Display* display, Window window) : display_(display), window_(window) {}
  ~OffScreen() {
    if (pixmap_) XFreePixmap(display_, pixmap_);
    if (damage_) XDamageDestroy(display_, damage_);
    if (redirected_) XCompositeUnredirectWindow(display_, window_, CompositeRedirectAutomatic);
  }
  bool available() {
    int event, error;
    return XCompositeQueryExtension(display_, &event, &error) && XDamageQueryExtension(display_, &damageEvent_, &error);
  }
  // The window's pixmap once what the redirect uncovered is repainted.
  Pixmap repainted(int width, int height) {
    XSelectInput(display_, window_, ExposureMask | StructureNotifyMask);
    damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
    XCompositeRedirectWindow(display_, window_, CompositeRedirectAutomatic);
    redirected_ = true;
    XSync(display_, False);
    awaitRepaints(display_, damageEvent_, width, height);
    pixmap_ = XCompositeNameWindowPixmap(display_, window_);
    return pixmap_;
  }

 private:
  Display* display_;
  Window window_;
  int damageEvent_ = 0;
  Damage damage_ = 0;
  Pixmap pixmap_ = 0;
  bool redirected_ = false;
};

}  // namespace

bool takeSnapshot(Display* display, Window window, Snapshot& snapshot) {
  XWindowAttributes attributes;
  if (!shown(display, window, attributes)) return false;
  int before = errorCount();
  OffScreen offScreen(display, window);
  Drawable source = window;
  // Without Composite a covered window comes out with its covered parts black.
  if (!shownWhole(display, window, attributes) && offScreen.available()) {
    source = offScreen.repainted(attributes.width, attributes.height);
    // Repainting may have taken a while: the window may have changed size or gone.
    if (!shown(display, window, attributes)) return false;
  }
  snapshot.width = attributes.width;
  snapshot.height = attributes.height;
  snapshot.depth = attributes.depth;
  snapshot.visual = attributes.visual;
  snapshot.pixmap = XCreatePixmap(display, window, unsigned(snapshot.width), unsigned(snapshot.height),
                                  unsigned(snapshot.depth));
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  GC gc = XCreateGC(display, snapshot.pixmap, GCSubwindowMode | GCGraphicsExposures, &values);
  XCopyArea(display, source, snapshot.pixmap, gc, 0, 0, unsigned(snapshot.width), unsigned(snapshot.height), 0, 0);
  XFreeGC(display, gc);
  // Copying from a window unmapped meanwhile gives no error, only no pixels.
  XWindowAttributes after;
  return noErrorsSince(display, before) && shown(display, window, after);
}

}  // namespace x11capture
