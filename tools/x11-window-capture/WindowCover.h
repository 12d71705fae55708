#pragma once
// Whether a window is shown whole on the screen right now.
#include <X11/Xlib.h>

namespace x11capture {

// True when every pixel of the window is on the screen: inside the screen and
// inside each ancestor, and under no mapped window stacked above it or above
// one of its ancestors. The screen then holds the window's exact contents.
// False when in doubt (a request failed).
bool shownWhole(Display* display, Window window, const XWindowAttributes& attributes);

}  // namespace x11capture
