#pragma once
// A snapshot written out as a PNG file.
#include <X11/Xlib.h>

#include "WindowSnapshot.h"

namespace x11capture {

// Writes the snapshot's pixels (24- or 32-bit TrueColor) to a new owner-only
// file at `path`, replacing any file or link there but never writing through
// one. False, with no file left, when anything fails.
bool writePng(Display* display, const Snapshot& snapshot, const char* path);

}  // namespace x11capture
