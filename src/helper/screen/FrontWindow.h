#pragma once
// Which window of an application the user is looking at, where it is and
// what it is called, and the page address of a browser window.
#include <chrono>
#include <optional>
#include <string>

#include "platform/AXValue.h"

namespace orvik {

struct FrontWindow {
  // The first standard window that is not minimised.
  std::optional<platform::AXElement> pictured;
  // pictured's frame, when it can be read and is not empty.
  std::optional<platform::Rect> frame;
  // The title of `named`, when it is non-empty text.
  std::optional<std::string> title;
  // The window whose title is reported: pictured, or the first standard
  // window when all are minimised.
  std::optional<platform::AXElement> named;

  // Builds the value for an application. Never fails; absence shows in the
  // optional fields. Runs on the caller's thread.
  static FrontWindow of(pid_t pid);

  // The address of the first web page (breadth first) in `named`: http or
  // https only, cut to 2000 characters; bounded by 0.5 s and 2000 elements.
  std::optional<std::string> tabURL() const;

  // The frame of FrontWindow::of(pid) if it can be built within `within`;
  // none otherwise (the worker may finish later; its result is dropped).
  static std::optional<platform::Rect> frameWithin(pid_t pid, std::chrono::nanoseconds within);
};

}  // namespace orvik
