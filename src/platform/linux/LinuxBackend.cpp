/*
 * Checks that an X11 desktop can be reached and assembles the Linux platform from it. probe is
 * meant to answer yes before createBackend runs. createBackend sets up X first, installs the
 * shared services, then adds one provider per desktop service, some of them wrapping an already
 * installed service through decorate. The order carries dependencies: the workspace is made before
 * the permissions that take it, and the input services run before the text input layer so that
 * layer can wrap whatever text input they installed.
 */
#include "platform/linux/LinuxBackend.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/audio/AudioServices.h"
#include "platform/linux/clipboard/X11Pasteboard.h"
#include "platform/linux/input/InputServices.h"
#include "platform/linux/speech/SpeechAnnouncer.h"
#include "platform/linux/stores/DesktopEnclave.h"
#include "platform/linux/stores/DialogConfirmation.h"
#include "platform/linux/stores/EdsContactsStore.h"
#include "platform/linux/system/LinuxPermissions.h"
#include "platform/linux/system/LinuxTextInput.h"
#include "platform/linux/windows/ClientWindows.h"
#include "platform/linux/windows/LinuxWindowServer.h"
#include "platform/linux/windows/WindowCaptureTool.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11/Display.h"
#include "platform/shared/SharedServices.h"

namespace orvik::linux_desktop {

// Checks in two steps so the message names the cause: an unset or empty DISPLAY is reported before
// any connection is tried, and only then is a connection opened and tested. `why` is written only
// when the answer is false.
bool probe(std::string& why) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    why = "DISPLAY is not set (run inside an X11 session, or see scripts/run-linux)";
    return false;
  }
  if (!x11::Connection()) {
    why = std::string("no X server answers on DISPLAY=") + display;
    return false;
  }
  return true;
}

namespace {

// Builds the AT-SPI service with two callbacks that share one X connection and one mutex, held in
// a single shared pair that both lambdas own, so it lives as long as the service keeps them. The
// mutex keeps the two callbacks from using the connection at once. When the connection did not
// open, both callbacks answer with no rectangle rather than failing the service.
std::shared_ptr<platform::Accessibility> accessibility() {
  // Toolkits that place elements relative to their window (GTK 4) are placed
  // with the window manager's idea of where that window is.
  auto windows = std::make_shared<std::pair<std::mutex, x11::Connection>>();
  atspi::WindowBounds origin = [windows](pid_t pid, const std::string& title, int width, int height) {
    std::lock_guard lock(windows->first);
    if (!windows->second) return std::optional<platform::Rect>();
    return windowBounds(windows->second.get(), pid, title, width, height);
  };
  std::string error;
  auto service = atspi::AtspiAccessibility::open(std::move(origin), error);
  // A bus that cannot be reached stops the whole backend: the exception leaves createBackend.
  if (!service) throw std::runtime_error("accessibility bus: " + error);
  // Windows are where the window list (and so the capture tool) has them.
  service->setClientArea([windows](pid_t pid, const platform::Rect& reported) {
    std::lock_guard lock(windows->first);
    if (!windows->second) return std::optional<platform::Rect>();
    return clientArea(windows->second.get(), pid, reported);
  });
  return service;
}

}  // namespace

std::shared_ptr<platform::Platform> createBackend() {
  x11::initialise();
  auto platform = std::make_shared<platform::Platform>();
  // Shared services go in first; each decorate call below hands its lambda the service installed
  // so far as `inner`.
  platform::provideShared(*platform);
  // One line per service of this desktop, in the folder that implements it.
  platform->provide<platform::Accessibility>(accessibility());
  auto workspace = std::make_shared<LinuxWorkspace>();
  platform->provide<platform::Workspace>(workspace);
  platform->provide<platform::WindowServer>(std::make_shared<LinuxWindowServer>());
  platform->decorate<platform::ChildProcesses>([](std::shared_ptr<platform::ChildProcesses> inner) {
    return std::make_shared<WindowCaptureTool>(std::move(inner), WindowCaptureTool::besideProgram());
  });
  platform->provide<platform::Permissions>(
      std::make_shared<LinuxPermissions>(workspace, workspace->accessibleProcesses()));
  // Events, layouts and the key tap; then secure input adds the password field.
  linux_input::provideInputServices(*platform);
  // The input services may or may not install a text input: when they did, LinuxTextInput wraps
  // it, otherwise it is installed alone with a null inner service.
  if (platform->has<platform::TextInput>()) {
    platform->decorate<platform::TextInput>([&](std::shared_ptr<platform::TextInput> inner) {
      return std::make_shared<LinuxTextInput>(*platform, std::move(inner));
    });
  } else {
    platform->provide<platform::TextInput>(std::make_shared<LinuxTextInput>(*platform, nullptr));
  }
  // The pasteboard is provided only when open() returns one; otherwise this backend leaves the
  // service unset.
  if (auto pasteboard = linux_clipboard::X11Pasteboard::open()) platform->provide<platform::Pasteboard>(pasteboard);
  platform->provide<platform::Announcer>(std::make_shared<linux_speech::SpeechAnnouncer>());
  linux_audio::provideAudioServices(*platform);
  // The device secret in the Secret Service, else the shared enclave's file.
  platform->decorate<platform::SecureEnclave>(linux_stores::DesktopEnclave::decorating);
  platform->provide<platform::UserConfirmation>(linux_stores::DialogConfirmation::besideProgram());
  platform->provide<platform::ContactsStore>(std::make_shared<linux_stores::EdsContactsStore>());
  return platform;
}

}  // namespace orvik::linux_desktop
