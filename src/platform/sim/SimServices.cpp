/*
 * Implements the platform services against a shared world object. Queries read state from the
 * world, and actions and permission prompts are logged through world_->record as named events with
 * JSON details. Process ids, the temporary directory and the fallback executable path come from a
 * real system-info object, while child commands, possibly rewritten first, run through an inner
 * runner. Walks over apps, window nodes and the extra JSON hold world_->mutex(). The pasteboard
 * updates work on a copy of the state, which they write back with setPasteboard.
 */
#include "platform/sim/SimServices.h"

#include <cstdlib>
#include <thread>

namespace orvik::sim {

// ---- permissions ----

bool SimPermissions::accessibilityTrusted() { return world_->permissions().accessibility; }

// A prompt record is written only when access is missing. The grant itself never changes, so the
// result always equals accessibilityTrusted().
bool SimPermissions::accessibilityTrustedWithPrompt() {
  bool trusted = world_->permissions().accessibility;
  if (!trusted) world_->record("prompt", {{"permission", "accessibility"}});
  return trusted;
}

platform::HIDAccess SimPermissions::listenEventAccess() { return world_->permissions().inputMonitoring; }

// Any state other than Granted counts as refused and logs a prompt.
bool SimPermissions::requestListenEventAccess() {
  auto access = world_->permissions().inputMonitoring;
  if (access != platform::HIDAccess::Granted) world_->record("prompt", {{"permission", "input_monitoring"}});
  return access == platform::HIDAccess::Granted;
}

bool SimPermissions::screenCaptureAccess() { return world_->permissions().screenRecording; }

bool SimPermissions::requestScreenCaptureAccess() {
  bool granted = world_->permissions().screenRecording;
  if (!granted) world_->record("prompt", {{"permission", "screen_recording"}});
  return granted;
}

bool SimPermissions::postEventAccess() { return world_->permissions().postEvents; }

// Every call is logged first. An identifier listed in automationAddressFails clears addressBuilt
// and returns kProcessNotFound before any configured code is read. Next comes a configured code;
// failing that, the answer depends on whether a matching app is running.
int32_t SimPermissions::automationPermission(const std::string& bundleId, bool& addressBuilt) {
  auto permissions = world_->permissions();
  world_->record("automation_check", {{"bundle_id", bundleId}});
  addressBuilt = !permissions.automationAddressFails.count(bundleId);
  if (!addressBuilt) return platform::automation::kProcessNotFound;
  auto it = permissions.automation.find(bundleId);
  if (it != permissions.automation.end()) return it->second;
  // Not configured: granted when an application with that identifier runs.
  std::lock_guard lock(world_->mutex());
  for (const auto& [pid, app] : world_->apps()) {
    if (app.bundleId == bundleId && !app.terminated) return platform::automation::kWouldRequireUserConsent;
  }
  return platform::automation::kProcessNotFound;
}

// ---- announcements ----

void SimAnnouncer::postAnnouncement(const std::string& text, int priority) {
  world_->record("announcement", {{"text", text}, {"priority", priority}});
}

// ---- text input ----

namespace {

class TableLayout : public platform::KeyLayout {
 public:
  explicit TableLayout(std::map<uint16_t, char16_t> keys) : keys_(std::move(keys)) {}
  // The modifier argument is ignored. A key code missing from the table clears the output and
  // still returns 0.
  int32_t translate(uint16_t keyCode, uint32_t, std::u16string& out) const override {
    out.clear();
    auto it = keys_.find(keyCode);
    if (it != keys_.end()) out.push_back(it->second);
    return 0;
  }

 private:
  std::map<uint16_t, char16_t> keys_;
};

// Maps key codes to single unshifted characters. Codes absent from the table, such as 10, give
// empty output.
std::map<uint16_t, char16_t> usLayout() {
  return {{0, u'a'},   {1, u's'},   {2, u'd'},   {3, u'f'},   {4, u'h'},   {5, u'g'},   {6, u'z'},   {7, u'x'},
          {8, u'c'},   {9, u'v'},   {11, u'b'},  {12, u'q'},  {13, u'w'},  {14, u'e'},  {15, u'r'},  {16, u'y'},
          {17, u't'},  {18, u'1'},  {19, u'2'},  {20, u'3'},  {21, u'4'},  {22, u'6'},  {23, u'5'},  {24, u'='},
          {25, u'9'},  {26, u'7'},  {27, u'-'},  {28, u'8'},  {29, u'0'},  {30, u']'},  {31, u'o'},  {32, u'u'},
          {33, u'['},  {34, u'i'},  {35, u'p'},  {36, u'\r'}, {37, u'l'},  {38, u'j'},  {39, u'\''}, {40, u'k'},
          {41, u';'},  {42, u'\\'}, {43, u','},  {44, u'/'},  {45, u'n'},  {46, u'm'},  {47, u'.'},  {48, u'\t'},
          {49, u' '},  {50, u'`'},  {65, u'.'},  {67, u'*'},  {69, u'+'},  {75, u'/'},  {78, u'-'},  {81, u'='},
          {82, u'0'},  {83, u'1'},  {84, u'2'},  {85, u'3'},  {86, u'4'},  {87, u'5'},  {88, u'6'},  {89, u'7'},
          {91, u'8'},  {92, u'9'}};
}

std::map<uint16_t, char16_t> dvorakLayout() {
  // Starts from the US table and overwrites only the listed codes, so digits, keypad keys and
  // space keep their US characters.
  auto keys = usLayout();
  const std::map<uint16_t, char16_t> moved{
      {12, u'\''}, {13, u','}, {14, u'.'}, {15, u'p'}, {17, u'y'}, {16, u'f'}, {32, u'g'}, {34, u'c'},
      {31, u'r'},  {35, u'l'}, {33, u'/'}, {30, u'='}, {0, u'a'},  {1, u'o'},  {2, u'e'},  {3, u'u'},
      {5, u'i'},   {4, u'd'},  {38, u'h'}, {40, u't'}, {37, u'n'}, {41, u's'}, {39, u'-'}, {6, u';'},
      {7, u'q'},   {8, u'j'},  {9, u'k'},  {11, u'x'}, {45, u'b'}, {46, u'm'}, {43, u'w'}, {47, u'v'},
      {44, u'z'},  {27, u'['}, {24, u']'}};
  for (const auto& [code, character] : moved) keys[code] = character;
  return keys;
}

}  // namespace

bool SimTextInput::isSecureEventInputEnabled() { return world_->secureInput(); }

std::shared_ptr<const platform::KeyLayout> SimTextInput::currentKeyboardLayout() {
  // Function-local statics are built once, so every call returns the same shared object for a
  // layout. An unknown layout name gives nullptr.
  static const auto us = std::make_shared<TableLayout>(usLayout());
  static const auto dvorak = std::make_shared<TableLayout>(dvorakLayout());
  std::string layout = world_->keyboardLayout();
  if (layout == "us") return us;
  if (layout == "dvorak") return dvorak;
  return nullptr;
}

// ---- pasteboard ----

int64_t SimPasteboard::changeCount() { return world_->pasteboard().changeCount; }

std::vector<platform::PasteboardItem> SimPasteboard::items() { return world_->pasteboard().items; }

// Searches items in order and returns the first entry of the requested type that holds data.
// Entries without data are skipped and the search goes on.
std::optional<std::string> SimPasteboard::stringForType(const std::string& type) {
  for (const auto& item : world_->pasteboard().items) {
    for (const auto& [itemType, data] : item.types) {
      if (itemType == type && data) return data;
    }
  }
  return std::nullopt;
}

// Works on a copy of the state and writes it back. The count rises by one (5 becomes 6), and the
// new value is returned and logged.
int64_t SimPasteboard::clearContents() {
  auto state = world_->pasteboard();
  state.items.clear();
  state.changeCount++;
  world_->setPasteboard(state);
  world_->record("pasteboard_clear", {{"change_count", state.changeCount}});
  return state.changeCount;
}

// Appends to the existing items rather than replacing them. The count rises by exactly one per
// call, even for zero items, and the result is always true.
bool SimPasteboard::writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) {
  auto state = world_->pasteboard();
  for (const auto& item : items) {
    platform::PasteboardItem written;
    for (const auto& [type, data] : item) written.types.emplace_back(type, data);
    state.items.push_back(std::move(written));
  }
  state.changeCount++;
  world_->setPasteboard(state);
  world_->record("pasteboard_write", {{"items", items.size()}, {"change_count", state.changeCount}});
  return true;
}

// ---- synthetic events ----

bool SimEvents::creationFails(const char* kind) {
  // The per-kind counter rises on every attempt, failed or not. With event_failures {"mouse":[2]},
  // the second mouse event fails and the first and third succeed.
  std::lock_guard lock(world_->mutex());
  auto& counters = world_->extra("event_creations");
  if (!counters.is_object()) counters = nlohmann::json::object();
  int n = counters.value(kind, 0) + 1;
  counters[kind] = n;
  const auto& failures = world_->extra("event_failures");
  if (!failures.is_object() || !failures.contains(kind)) return false;
  // Entries that are not integers are ignored.
  for (const auto& at : failures[kind]) {
    if (at.is_number_integer() && at.get<int>() == n) return true;
  }
  return false;
}

std::optional<platform::Event> SimEvents::mouseEvent(platform::EventSourceState source, uint32_t type,
                                                     platform::Point location, uint32_t button) {
  if (creationFails("mouse")) return std::nullopt;
  platform::Event event;
  event.type = type;
  event.location = location;
  event.sourceState = source;
  event.fields[platform::event_field::kMouseButtonNumber] = button;
  return event;
}

std::optional<platform::Event> SimEvents::keyboardEvent(platform::EventSourceState source, uint16_t keyCode, bool keyDown) {
  if (creationFails("keyboard")) return std::nullopt;
  platform::Event event;
  event.type = keyDown ? platform::event_type::kKeyDown : platform::event_type::kKeyUp;
  event.sourceState = source;
  event.fields[platform::event_field::kKeyboardKeycode] = keyCode;
  return event;
}

std::optional<platform::Event> SimEvents::scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                           uint32_t wheelCount, int32_t wheel1, int32_t wheel2) {
  if (creationFails("scroll")) return std::nullopt;
  platform::Event event;
  event.type = platform::event_type::kScrollWheel;
  event.sourceState = source;
  event.scrollUnit = unit;
  event.wheelCount = wheelCount;
  event.fields[platform::event_field::kScrollDeltaAxis1] = wheel1;
  event.fields[platform::event_field::kScrollDeltaAxis2] = wheel2;
  return event;
}

namespace {

nlohmann::json describe(const platform::Event& event) {
  nlohmann::json fields = nlohmann::json::object();
  // Field keys are numbers, so they are turned into strings, which JSON object keys must be.
  for (const auto& [key, value] : event.fields) fields[std::to_string(key)] = value;
  return {{"type", event.type},
          {"x", event.location.x},
          {"y", event.location.y},
          {"flags", event.flags},
          {"fields", fields},
          {"scroll_unit", static_cast<uint32_t>(event.scrollUnit)},
          {"wheel_count", event.wheelCount},
          {"source", static_cast<int32_t>(event.sourceState)}};
}

}  // namespace

// Logged under the same "event" name as post; only the "pid" key tells the two apart.
void SimEvents::postToPid(pid_t pid, const platform::Event& event) {
  auto detail = describe(event);
  detail["pid"] = pid;
  world_->record("event", std::move(detail));
}

void SimEvents::post(platform::TapLocation location, const platform::Event& event) {
  auto detail = describe(event);
  detail["tap"] = static_cast<uint32_t>(location);
  world_->record("event", std::move(detail));
}

// The source state is ignored; the world's physical flags are returned for every source.
uint64_t SimEvents::flagsState(platform::EventSourceState) { return world_->physicalFlags(); }

// ---- window list ----

std::vector<platform::WindowInfo> SimWindowServer::onScreenWindows() {
  // The front-to-back order is fetched before the lock. Each node is looked up under the lock, and
  // missing, destroyed, off-screen or minimized windows are skipped.
  auto windows = world_->windowsFrontToBack();
  std::vector<platform::WindowInfo> entries;
  std::lock_guard lock(world_->mutex());
  for (NodeId id : windows) {
    Node* node = world_->findNode(id);
    if (!node || node->destroyed || !node->onScreen) continue;
    if (auto m = node->attributes.find("AXMinimized"); m != node->attributes.end() && m->second == AXValue(true)) continue;
    platform::WindowInfo info;
    info.number = node->windowNumber;
    info.ownerPid = node->pid;
    const auto* position = node->attributes["AXPosition"].get<platform::Point>();
    const auto* size = node->attributes["AXSize"].get<platform::Size>();
    // Bounds are set only when both position and size hold values of the expected types.
    if (position && size) info.bounds = platform::Rect{position->x, position->y, size->width, size->height};
    if (const auto* title = node->attributes["AXTitle"].get<std::string>()) info.name = *title;
    const auto& overrides = node->windowServer;
    // A bounds override that is a four-element array replaces the bounds, and any other value
    // removes them. A null number or pid clears that field, and other values for those keys are
    // ignored.
    if (overrides.contains("bounds")) {
      const auto& b = overrides["bounds"];
      if (b.is_array() && b.size() == 4) {
        info.bounds = platform::Rect{b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
      } else {
        info.bounds.reset();
      }
    }
    if (overrides.contains("number") && overrides["number"].is_null()) info.number.reset();
    if (overrides.contains("pid") && overrides["pid"].is_null()) info.ownerPid.reset();
    entries.push_back(std::move(info));
  }
  return entries;
}

// ---- system information ----

platform::OSVersion SimSystemInfo::osVersion() const { return world_->osVersion(); }
pid_t SimSystemInfo::currentPid() const { return real_->currentPid(); }
pid_t SimSystemInfo::parentPid() const { return real_->parentPid(); }

// The parent comes only from the world's process tree; an unknown pid gives nullopt with no
// fallback to the real system.
std::optional<pid_t> SimSystemInfo::parentOf(pid_t pid) const {
  auto tree = world_->processTree();
  auto it = tree.find(pid);
  if (it == tree.end()) return std::nullopt;
  return it->second;
}

// The noExecutablePath flag comes first, then a configured selfPath, then the real path.
std::optional<std::string> SimSystemInfo::mainExecutablePath() const {
  auto executables = world_->executables();
  if (executables.noExecutablePath) return std::nullopt;
  if (!executables.selfPath.empty()) return executables.selfPath;
  return real_->mainExecutablePath();
}

std::string SimSystemInfo::homeDirectory() const { return world_->homeDirectory(); }

std::string SimSystemInfo::temporaryDirectory() const { return real_->temporaryDirectory(); }

// ---- child processes ----

support::ChildResult SimChildProcesses::run(const support::ChildCommand& requested, std::chrono::nanoseconds timeout) {
  // Works on a copy so rewriting never changes the caller's command. The log entry below shows the
  // requested path, before any rewrite.
  support::ChildCommand child = requested;
  auto executables = world_->executables();
  // The world's stand-in for the program's own path, else the real one.
  auto selfPath = executables.selfPath.empty() ? real_->mainExecutablePath() : std::optional(executables.selfPath);
  bool isSelf = selfPath && child.path == *selfPath;
  world_->record("child", {{"path", child.path}, {"args", child.args}});
  // Only the program's own path with exactly the argument "permissions-now" is rewritten. The
  // world's behaviour picks the replacement: "hang" runs sleep 60, "fail" runs false, three values
  // echo fixed text, and "launch_fail" points at a path that does not exist. Any other value runs
  // the real copy with the extra environment.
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
  // The hook is taken from the world and runs on its own thread while the child runs. It is joined
  // before child_done is logged, and that record shows the rewritten path.
  auto hook = world_->takeDuringChildHook();
  std::thread during;
  if (hook) during = std::thread(hook);
  auto result = inner_->run(child, timeout);
  if (during.joinable()) during.join();
  world_->record("child_done", {{"path", child.path}, {"timed_out", result.timedOut}, {"status", result.exitStatus}});
  return result;
}

// The world's tool path comes first, then the compile-time definition, then the fixed default.
std::string SimChildProcesses::screenCaptureToolPath() {
  auto tool = world_->executables().screenCaptureTool;
  if (!tool.empty()) return tool;
#ifdef ORVIK_SIM_SCREENCAPTURE_TOOL
  return ORVIK_SIM_SCREENCAPTURE_TOOL;
#else
  return "/usr/sbin/screencapture";
#endif
}

}  // namespace orvik::sim
