#include "platform/linux/windows/WindowCaptureTool.h"

#include <filesystem>

namespace orvik::linux_desktop {

std::string WindowCaptureTool::besideProgram() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without our own path the tool cannot be found; a launch of the empty
  // path fails, which the picture commands answer as a failed capture.
  if (error) return "";
  return (self.parent_path() / "orvik-x11-window-capture").string();
}

}  // namespace orvik::linux_desktop
