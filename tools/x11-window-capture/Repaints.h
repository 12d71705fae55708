#pragma once
// The wait for an application to repaint what an off-screen redirect
// uncovered of its window.
#include <X11/Xlib.h>

namespace x11capture {

// Waits, reading the window's Expose and Damage events (selected, with a
// Damage object on the window, before the redirect), until every uncovered
// part has been repainted (a busy application may take a while, and may paint
// in pieces) and the uncovered parts have then had no repaint for a moment,
// 2 s at most in all. Returns at once when the redirect uncovered nothing, or
// when the window is unmapped or destroyed.
void awaitRepaints(Display* display, int damageEvent, int width, int height);

}  // namespace x11capture
