#pragma once
// The headless desktop the Linux tests share (scripts/desktop-session,
// started once per CTest run by the "desktop" fixture).
//
//   auto helper = HelperProcess(linuxHelper());          // the binary on the desktop
//   loadDesktopEnvironment();                            // this process on it too
//   pid_t mousepad = desktopApps().at("mousepad");
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accessibility.h"
#include "testlib/HelperProcess.h"

namespace orvik::test {

// Where the fixture runs the desktop: $ORVIK_DESKTOP_DIR, else
// <build>/desktop.
std::string desktopDirectory();

// The variables of DIR/env.sh (DISPLAY, the buses...). Throws when the
// desktop is not running.
std::vector<std::pair<std::string, std::string>> desktopEnvironment();

// Sets desktopEnvironment() in this process.
void loadDesktopEnvironment();

// The applications the desktop started, by name (gtk3, gtk4, mousepad, qt5).
std::map<std::string, pid_t> desktopApps();

// Options for a helper server on the desktop: its environment plus
// ORVIK_PLATFORM=linux.
HelperProcess::Options linuxHelper(std::vector<std::string> args = {});

// Polls `app-state` of `pid` until it lists a window (the application is on
// the accessibility bus with its window mapped); the last reply.
Json awaitAppState(HelperProcess& helper, pid_t pid, std::chrono::milliseconds timeout = 20s);

// Activates `pid` and waits until `frontmost` names it with its window's
// bounds; the last `frontmost` reply.
Json bringToFront(HelperProcess& helper, pid_t pid, Json* activated = nullptr);

// The first element of an `app-state` reply whose key `key` equals `value`
// (and whose role is `role`, when given); null when there is none.
Json findElement(const Json& state, const std::string& key, const Json& value, const std::string& role = "");

// The first element of `pid`'s tree (depth first, read through `ax` in this
// process) whose `attribute` is `value`; none when there is none.
std::optional<platform::AXElement> findAccessible(platform::Accessibility& ax, pid_t pid, const std::string& attribute,
                                                 const platform::AXValue& value);

}  // namespace orvik::test
