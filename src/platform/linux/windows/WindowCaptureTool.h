#pragma once
// The screen-capture tool of an X11 desktop is ours: orvik-x11-window-capture,
// installed beside the helper, takes the same seven arguments and answers with
// the same exit statuses. Every program runs as the wrapped service runs it;
// only the tool's path is added.
#include <memory>
#include <string>

#include "platform/ChildProcesses.h"

namespace orvik::linux_desktop {

class WindowCaptureTool : public platform::ChildProcesses {
 public:
  WindowCaptureTool(std::shared_ptr<platform::ChildProcesses> inner, std::string toolPath)
      : inner_(std::move(inner)), toolPath_(std::move(toolPath)) {}

  // The tool beside this program's own executable.
  static std::string besideProgram();

  support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) override {
    return inner_->run(child, timeout);
  }
  std::string screenCaptureToolPath() override { return toolPath_; }

 private:
  std::shared_ptr<platform::ChildProcesses> inner_;
  std::string toolPath_;
};

}  // namespace orvik::linux_desktop
