// orvik-input-guard: releases the synthetic keys and buttons a helper left
// pressed. Reads "k+ CODE", "k- CODE", "b+ BUTTON", "b- BUTTON" lines on
// standard input; at its end releases everything still down (buttons first,
// then keys in reverse order of pressing) through XTEST and exits.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <vector>

int main() {
  // Our helper's terminal or process group may be signalled as it dies;
  // cleaning up after it is the point of this process.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::vector<unsigned> keys;
  std::vector<unsigned> buttons;
  char kind = 0;
  char change = 0;
  unsigned code = 0;
  while (std::scanf(" %c%c %u", &kind, &change, &code) == 3) {
    auto& held = kind == 'k' ? keys : buttons;
    std::erase(held, code);
    if (change == '+') held.push_back(code);
  }
  if (keys.empty() && buttons.empty()) return 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  for (unsigned button : buttons) XTestFakeButtonEvent(display, button, False, CurrentTime);
  std::reverse(keys.begin(), keys.end());
  for (unsigned key : keys) XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
