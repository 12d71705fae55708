#pragma once
// X errors (a window that vanished mid-capture) are counted, never fatal:
// a step compares the count before and after its requests reached the server.
#include <X11/Xlib.h>

namespace x11capture {

void countErrors();
int errorCount();

// True when no error arrived since `before`, after a round trip.
bool noErrorsSince(Display* display, int before);

}  // namespace x11capture
