#pragma once
// A window's whole contents, copied at one instant into a pixmap of ours.
#include <X11/Xlib.h>

namespace x11capture {

struct Snapshot {
  Pixmap pixmap = 0;
  int width = 0, height = 0, depth = 0;
  Visual* visual = nullptr;
};

// Copies the window's contents (with its subwindows, without the frame) into
// a new pixmap, which the caller frees. A window shown whole is copied from
// the screen at once; a covered one, or one reaching past the screen, is
// redirected off-screen (Composite) so the server keeps all of it, and
// copied once its application has repainted what was hidden. False when the
// window does not exist, is not shown, or goes away meanwhile.
bool takeSnapshot(Display* display, Window window, Snapshot& snapshot);

}  // namespace x11capture
