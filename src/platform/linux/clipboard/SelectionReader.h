#pragma once
// Reads the X CLIPBOARD selection from whichever client owns it: its
// targets, and the bytes of one target (INCR transfers included). Each call
// waits at most a second for the owner. One thread at a time.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::linux_clipboard {

class SelectionReader {
 public:
  static std::unique_ptr<SelectionReader> open();
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // The window that owns the clipboard now; None for nobody.
  Window owner();
  // The owner's targets, in its order; none when nobody owns the clipboard
  // or the owner does not answer.
  std::optional<std::vector<std::string>> targets();
  // The bytes of one target; none when refused or not answered.
  std::optional<std::string> read(const std::string& target);

 private:
  SelectionReader(Display* display, Window window) : display_(display), window_(window) {}
  // Converts and waits for the answer: the property's type, format and
  // bytes, or none.
  struct Answer {
    Atom type = None;
    int format = 0;
    std::string bytes;
  };
  std::optional<Answer> convert(Atom target);
  bool waitFor(int eventType, Atom property);
  std::optional<Answer> takeProperty(Atom property);

  Display* display_;
  Window window_;
};

}  // namespace orvik::linux_clipboard
