/*
 * Runs child processes through the wrapped service while the world watches every run and can
 * rewrite one case. Each run is logged before and after. A run of this program itself with the
 * single argument "permissions-now" is swapped for a stock command chosen by the world's behaviour
 * setting. A hook taken from the world runs on its own thread while the child runs.
 */
#include "platform/sim/desktop/SimChildProcesses.h"

#include <thread>

namespace orvik::sim {

support::ChildResult SimChildProcesses::run(const support::ChildCommand& requested, std::chrono::nanoseconds timeout) {
  support::ChildCommand child = requested;
  auto executables = world_->executables();
  // The world's stand-in for the program's own path, else the real one.
  auto selfPath = executables.selfPath.empty() ? real_->mainExecutablePath() : std::optional(executables.selfPath);
  bool isSelf = selfPath && child.path == *selfPath;
  world_->record("child", {{"path", child.path}, {"args", child.args}});
  // Only an argument list of exactly one "permissions-now" matches; a self run with any other
  // arguments goes through unchanged.
  if (isSelf && child.args == std::vector<std::string>{"permissions-now"}) {
    const auto& behaviour = executables.selfPermissionsNow;
    auto echo = [&](const std::string& text) {
      child.path = "/bin/echo";
      child.args = {text};
    };
    if (behaviour == "hang") {
      child.path = "/bin/sleep";
      child.args = {"60"};
    } else if (behaviour == "fail") {
      child.path = "/bin/false";
      child.args = {};
    } else if (behaviour == "garbage") {
      echo("this is not json");
    } else if (behaviour == "not_ok") {
      echo(R"({"ok":false,"screen_recording":true})");
    } else if (behaviour == "no_bool") {
      echo(R"({"ok":true,"screen_recording":1})");
    } else if (behaviour == "launch_fail") {
      child.path = "/nonexistent/orvik_helper";
    } else {
      // A fresh copy sees the screen-recording grant as a new process would.
      child.extraEnv.emplace_back("ORVIK_SIM_SCREEN_RECORDING", world_->permissions().screenRecordingFresh ? "1" : "0");
      // The copy must not take over this desktop's control channel.
      child.extraEnv.emplace_back("ORVIK_SIM_CONTROL", "");
    }
  }
  // The hook starts before the child and is joined after it, so it runs alongside the child, and
  // run returns only once both are done.
  auto hook = world_->takeDuringChildHook();
  std::thread during;
  if (hook) during = std::thread(hook);
  auto result = inner_->run(child, timeout);
  if (during.joinable()) during.join();
  world_->record("child_done", {{"path", child.path}, {"timed_out", result.timedOut}, {"status", result.exitStatus}});
  return result;
}

std::string SimChildProcesses::screenCaptureToolPath() {
  auto tool = world_->executables().screenCaptureTool;
  // An empty tool setting falls back to the build-time path when one is defined, else to the
  // system default.
  if (!tool.empty()) return tool;
#ifdef ORVIK_SIM_SCREENCAPTURE_TOOL
  return ORVIK_SIM_SCREENCAPTURE_TOOL;
#else
  return "/usr/sbin/screencapture";
#endif
}

}  // namespace orvik::sim
