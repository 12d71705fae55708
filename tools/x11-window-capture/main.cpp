// The PNG of one X11 window, for the picture commands on a Linux desktop.
//
//   orvik_x11_window_capture -x -o -r -t png -l<window> <path>
//
// The command line is the screen-capture tool's: <window> is the X11 window
// id of an application's own (client) window in decimal, so the picture has
// the window's contents without the window manager's frame. Exit 0 with the
// PNG written; 1 when there is no picture (no display, the window is gone or
// not shown, or it closed during the capture), leaving no file; 64 for any
// other command line.
#include <X11/Xlib.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PngFile.h"
#include "WindowSnapshot.h"
#include "XErrors.h"

namespace {

bool argumentsValid(int argc, char** argv, unsigned long& window) {
  if (argc != 8) return false;
  const char* fixed[] = {"-x", "-o", "-r", "-t", "png"};
  for (int i = 0; i < 5; ++i) {
    if (std::strcmp(argv[i + 1], fixed[i]) != 0) return false;
  }
  std::string number = argv[6];
  if (number.size() < 3 || number.size() > 12 || number.compare(0, 2, "-l") != 0) return false;
  for (size_t i = 2; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  window = std::strtoul(number.c_str() + 2, nullptr, 10);
  return window != 0 && argv[7][0] != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long window = 0;
  if (!argumentsValid(argc, argv, window)) {
    std::fprintf(stderr, "usage: %s -x -o -r -t png -l<window> <path>\n", argv[0]);
    return 64;
  }
  // Large buffers come from the heap and go back to it, never to the system:
  // the process ends right after, and on a virtual machine each unmapping
  // flushes every processor's address cache (about a millisecond apiece,
  // a tenth of a capture in all).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  x11capture::countErrors();
  x11capture::Snapshot snapshot;
  bool written = x11capture::takeSnapshot(display, Window(window), snapshot) &&
                 x11capture::writePng(display, snapshot, argv[7]);
  XCloseDisplay(display);
  return written ? 0 : 1;
}
