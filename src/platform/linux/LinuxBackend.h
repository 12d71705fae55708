#pragma once
// The "linux" backend: a real X11 desktop with AT-SPI2 accessibility.
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace orvik::linux_desktop {

// Whether an X server answers on $DISPLAY; `why` says what is missing.
bool probe(std::string& why);

// Assembles the backend: the shared services, then one line per service of
// this desktop. Throws std::runtime_error when a service cannot start.
std::shared_ptr<platform::Platform> createBackend();

}  // namespace orvik::linux_desktop
