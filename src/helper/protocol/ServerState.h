#pragma once
// What the server keeps from one request to the next, created once by the
// server and handed to every command; a test makes a fresh one. The tables
// the helper's namespaces name themselves (AppSnapshots, Target.captured,
// KeyTap::shared) stay with their namespaces.
#include <optional>

#include "helper/focus/FocusWatch.h"
#include "helper/input/ClickMemory.h"
#include "helper/protocol/LineSink.h"
#include "helper/screen/Capture.h"
#include "helper/screen/ExposedApps.h"
#include "helper/screen/WarmUp.h"
#include "helper/screen/WebBrowsers.h"

namespace orvik {

struct ServerState {
  // `events` receives the focus watch's event lines.
  explicit ServerState(LineSink events) : focusWatch(std::move(events)) {}
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  ClickMemory clicks;                                       // request queue
  ExposedApps exposed;                                      // any thread (locks)
  WebBrowsers webBrowsers;                                  // any thread (locks)
  std::optional<Capture::SelectionPolicy> selectionPolicy;  // main thread
  FocusWatch focusWatch;                                    // main thread
  WarmUp warmUp;                                            // any thread
};

}  // namespace orvik
