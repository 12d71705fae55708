/*
 * Reads the state files a running headless desktop leaves in its directory and drives a helper
 * server on it. desktopEnvironment parses DIR/env.sh; loadDesktopEnvironment applies it to this
 * process, and linuxHelper hands it to a helper's options. desktopApps reads the apps file of name
 * and pid pairs. awaitAppState and bringToFront poll the helper with JSON requests until a
 * condition holds or time runs out, and return the last reply either way. findElement searches
 * such a reply, and findAccessible walks an application's accessibility tree in this process.
 */
#include "testlib/LinuxDesktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::test {

std::string desktopDirectory() {
  const char* dir = std::getenv("ORVIK_DESKTOP_DIR");
  // An empty ORVIK_DESKTOP_DIR counts as unset and falls back to the build directory's desktop.
  return dir && *dir ? dir : std::string(ORVIK_BINARY_DIR) + "/desktop";
}

std::vector<std::pair<std::string, std::string>> desktopEnvironment() {
  std::string path = desktopDirectory() + "/env.sh";
  std::ifstream in(path);
  // Throwing here makes a test without a desktop fail at once, with the command that starts one.
  if (!in) throw std::runtime_error("no desktop at " + path + " (start it: scripts/desktop-session start)");
  std::vector<std::pair<std::string, std::string>> variables;
  std::string line;
  while (std::getline(in, line)) {
    // Lines are "export NAME=value" with nothing quoted.
    const std::string prefix = "export ";
    // rfind at position 0 is a prefix test, so lines not starting with "export " are skipped.
    if (line.rfind(prefix, 0) != 0) continue;
    // The name ends at the first '=' after the prefix and the value is all the rest, so "export
    // A=b=c" gives A and "b=c".
    auto equals = line.find('=', prefix.size());
    if (equals == std::string::npos) continue;
    // Order and duplicates are kept as in the file, so when this is applied with setenv a later
    // line wins.
    variables.emplace_back(line.substr(prefix.size(), equals - prefix.size()), line.substr(equals + 1));
  }
  return variables;
}

void loadDesktopEnvironment() {
  // Overwrite flag 1 replaces any value this process already has, such as its own DISPLAY.
  for (const auto& [name, value] : desktopEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
}

std::map<std::string, pid_t> desktopApps() {
  // A missing apps file yields an empty map, reading stops at the first pair that does not parse,
  // and a repeated name keeps its last pid.
  std::ifstream in(desktopDirectory() + "/apps");
  std::map<std::string, pid_t> apps;
  std::string name;
  pid_t pid = 0;
  while (in >> name >> pid) apps[name] = pid;
  return apps;
}

HelperProcess::Options linuxHelper(std::vector<std::string> args) {
  HelperProcess::Options options;
  options.args = std::move(args);
  // env.sh is read again on each call, so this throws as desktopEnvironment does, and
  // ORVIK_PLATFORM comes after the file's variables.
  options.env = desktopEnvironment();
  options.env.emplace_back("ORVIK_PLATFORM", "linux");
  return options;
}

Json awaitAppState(HelperProcess& helper, pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Json state;
  // The do-while makes at least one request even with a zero timeout, and when the deadline passes
  // the returned reply may be a failure or have no elements.
  do {
    state = helper.request({{"cmd", "app-state"}, {"pid", pid}});
    if (state["ok"] == true && !state["elements"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return state;
}

Json bringToFront(HelperProcess& helper, pid_t pid, Json* activated) {
  auto answer = helper.request({{"cmd", "activate"}, {"pid", pid}});
  if (activated) *activated = answer;
  Json front;
  // At most 250 polls 20 ms apart, about five seconds plus request time; the activate answer is
  // only passed back, never checked.
  for (int attempt = 0; attempt < 250; ++attempt) {
    front = helper.request({{"cmd", "frontmost"}});
    if (front["pid"] == pid && front.contains("window_bounds")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return front;
}

Json findElement(const Json& state, const std::string& key, const Json& value, const std::string& role) {
  for (const auto& element : state.value("elements", Json::array())) {
    // A missing key reads as null, so a null `value` also matches elements that lack the key; a
    // reply without "elements" gives null.
    if (element.value(key, Json()) == value && (role.empty() || element.value("role", "") == role)) return element;
  }
  return nullptr;
}

std::optional<platform::AXElement> findAccessible(platform::Accessibility& ax, pid_t pid, const std::string& attribute,
                                                 const platform::AXValue& value) {
  // The search uses a stack, so the last child pushed is examined next and siblings are visited
  // from last to first.
  std::vector<platform::AXElement> pending{ax.application(pid)};
  while (!pending.empty()) {
    auto element = pending.back();
    pending.pop_back();
    platform::AXValue found;
    // An element whose attribute cannot be read is not a match, but its children are still
    // searched.
    if (ax.copyAttributeValue(element, attribute, found) == 0 && found == value) return element;
    platform::AXValue children;
    // Elements whose children cannot be read are treated as leaves.
    if (ax.copyAttributeValue(element, "AXChildren", children) != 0) continue;
    for (const auto& child : *children.get<platform::AXArray>()) pending.push_back(*child.get<platform::AXElement>());
  }
  return std::nullopt;
}

}  // namespace orvik::test
