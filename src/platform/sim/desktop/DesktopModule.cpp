/*
 * Connects the simulated desktop to the platform, then fills and drives the shared World from
 * JSON. provide registers simulated services that all work on the one World, and it wraps the
 * existing SystemInfo and ChildProcesses services rather than replacing them. load applies a world
 * description one section at a time, and loadDemo sends a fixed description through load. control
 * dispatches each command through a name-to-handler table that commands() builds when the module
 * is constructed. The file-local helpers turn JSON sections into permissions, versions, pasteboard
 * contents and executable behaviour, and both load and the matching control commands use them.
 */
#include "platform/sim/desktop/DesktopModule.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/sim/apps/SimAccessibility.h"
#include "platform/sim/apps/SimWindowServer.h"
#include "platform/sim/apps/SimWorkspace.h"
#include "platform/sim/desktop/SimAnnouncer.h"
#include "platform/sim/desktop/SimChildProcesses.h"
#include "platform/sim/desktop/SimPasteboard.h"
#include "platform/sim/desktop/SimPermissions.h"
#include "platform/sim/desktop/SimSystemInfo.h"
#include "platform/sim/input/SimEvents.h"
#include "platform/sim/input/SimTextInput.h"
#include "platform/sim/core/WorldJson.h"

namespace orvik::sim {

using nlohmann::json;

void DesktopModule::provide(platform::Platform& platform) {
  // Every simulated service is given the same shared World pointer, so a change made through one
  // service, or through a control command, is seen by all of them.
  platform.provide<platform::Accessibility>(std::make_shared<SimAccessibility>(world_));
  platform.provide<platform::Workspace>(std::make_shared<SimWorkspace>(world_));
  platform.provide<platform::Permissions>(std::make_shared<SimPermissions>(world_));
  platform.provide<platform::Announcer>(std::make_shared<SimAnnouncer>(world_));
  platform.provide<platform::TextInput>(std::make_shared<SimTextInput>(world_));
  platform.provide<platform::Pasteboard>(std::make_shared<SimPasteboard>(world_));
  platform.provide<platform::Events>(std::make_shared<SimEvents>(world_));
  platform.provide<platform::WindowServer>(std::make_shared<SimWindowServer>(world_));
  // The real process facts, seen through the world's stand-ins.
  std::shared_ptr<platform::SystemInfo> real;
  // This lambda keeps the undecorated service in `real` before wrapping it. The ChildProcesses
  // lambda below can then hand SimChildProcesses the real service, which it asks for the program's
  // own path, rather than this wrapper.
  platform.decorate<platform::SystemInfo>([&](std::shared_ptr<platform::SystemInfo> inner) {
    real = inner;
    return std::make_shared<SimSystemInfo>(world_, std::move(inner));
  });
  platform.decorate<platform::ChildProcesses>([&](std::shared_ptr<platform::ChildProcesses> inner) {
    return std::make_shared<SimChildProcesses>(world_, std::move(inner), real);
  });
}

namespace {

// Accepts a boolean, where true means granted and false means denied, or a string; any string
// other than "granted" or "denied" maps to Unknown. Any other JSON type makes get<std::string>
// throw nlohmann's type_error.
platform::HIDAccess hidAccess(const json& j) {
  if (j.is_boolean()) return j.get<bool>() ? platform::HIDAccess::Granted : platform::HIDAccess::Denied;
  std::string s = j.get<std::string>();
  if (s == "granted") return platform::HIDAccess::Granted;
  if (s == "denied") return platform::HIDAccess::Denied;
  return platform::HIDAccess::Unknown;
}

// An integer is passed through unchanged as a raw code. A string names a state: "not_asked" gives
// kWouldRequireUserConsent, and any unrecognised string falls through to kProcessNotFound.
int32_t automationCode(const json& j) {
  if (j.is_number_integer()) return j.get<int32_t>();
  std::string s = j.get<std::string>();
  if (s == "granted") return platform::automation::kGranted;
  if (s == "denied") return platform::automation::kNotPermitted;
  if (s == "not_asked") return platform::automation::kWouldRequireUserConsent;
  return platform::automation::kProcessNotFound;
}

// Changes only the keys present in `p`, inside withPermissions, and leaves every other permission
// field as it was. Both load's "permissions" section and the "permissions" command use it.
void applyPermissions(World& world, const json& p) {
  world.withPermissions([&](Permissions& permissions) {
    if (p.contains("accessibility")) permissions.accessibility = p["accessibility"].get<bool>();
    if (p.contains("input_monitoring")) permissions.inputMonitoring = hidAccess(p["input_monitoring"]);
    // Setting screen_recording also sets the fresh value to match. The screen_recording_fresh
    // check runs after it, so when both keys are given the explicit one wins: {screen_recording:
    // true, screen_recording_fresh: false} leaves the current grant on but the fresh one off.
    if (p.contains("screen_recording")) {
      permissions.screenRecording = p["screen_recording"].get<bool>();
      permissions.screenRecordingFresh = permissions.screenRecording;
    }
    if (p.contains("screen_recording_fresh")) permissions.screenRecordingFresh = p["screen_recording_fresh"].get<bool>();
    if (p.contains("post_events")) permissions.postEvents = p["post_events"].get<bool>();
    // Automation entries are merged per bundle: listed bundles are overwritten, unlisted ones keep
    // their codes, and nothing is removed. automation_address_fails likewise only inserts into its
    // set.
    const json automation = p.value("automation", json::object());
    for (const auto& [bundle, state] : automation.items()) {
      permissions.automation[bundle] = automationCode(state);
    }
    for (const auto& bundle : p.value("automation_address_fails", json::array())) {
      permissions.automationAddressFails.insert(bundle.get<std::string>());
    }
  });
}

platform::OSVersion parseVersion(const std::string& text) {
  platform::OSVersion version;
  // sscanf returns how many fields it filled, so only a leading integer is required. "15" sets
  // major alone and leaves minor and patch as OSVersion's defaults, "14.2.1" fills all three, and
  // text that does not start with a number throws.
  if (std::sscanf(text.c_str(), "%d.%d.%d", &version.major, &version.minor, &version.patch) < 1) {
    throw std::runtime_error("os_version must look like 15.0 or 14.2.1");
  }
  return version;
}

// Builds a whole new pasteboard state and replaces the world's, so items not listed are dropped,
// and change_count becomes 0 when absent instead of keeping the old count. Each item maps type to
// data; null data keeps the type with no data.
void applyPasteboard(World& world, const json& j) {
  World::PasteboardState state;
  state.changeCount = j.value("change_count", 0);
  for (const auto& item : j.value("items", json::array())) {
    platform::PasteboardItem entry;
    for (const auto& [type, data] : item.items()) {
      entry.types.emplace_back(type, data.is_null() ? std::nullopt : std::optional<std::string>(data.get<std::string>()));
    }
    state.items.push_back(std::move(entry));
  }
  world.setPasteboard(std::move(state));
}

void applyExecutables(World& world, const json& j) {
  // Starts from the world's current behaviour and overwrites only the keys present, so a command
  // carrying just "self" changes selfPath alone. SimChildProcesses reads these values on each run.
  auto behaviour = world.executables();
  behaviour.selfPermissionsNow = j.value("permissions_now", behaviour.selfPermissionsNow);
  behaviour.noExecutablePath = j.value("no_executable_path", behaviour.noExecutablePath);
  behaviour.screenCaptureTool = j.value("screencapture", behaviour.screenCaptureTool);
  behaviour.selfPath = j.value("self", behaviour.selfPath);
  world.setExecutables(std::move(behaviour));
}

}  // namespace

// Sections are applied in a fixed order: apps are added before frontmost is set, and a missing
// section leaves that part of the world untouched. A malformed value throws partway through, and
// the sections before it stay applied.
void DesktopModule::load(const json& j) {
  World& world = *world_;
  if (j.contains("os_version")) world.setOSVersion(parseVersion(j["os_version"].get<std::string>()));
  if (j.contains("home")) world.setHomeDirectory(j["home"].get<std::string>());
  for (const auto& app : j.value("apps", json::array())) addAppJson(world, app);
  // A null frontmost is skipped; it does not clear the current one.
  if (j.contains("frontmost") && !j["frontmost"].is_null()) world.setFrontmost(j["frontmost"].get<pid_t>());
  if (j.contains("permissions")) applyPermissions(world, j["permissions"]);
  if (j.contains("secure_input")) world.setSecureInput(j["secure_input"].get<bool>());
  if (j.contains("keyboard")) {
    const auto& k = j["keyboard"];
    if (k.contains("layout")) world.setKeyboardLayout(k["layout"].get<std::string>());
    if (k.contains("flags")) world.setPhysicalFlags(k["flags"].get<uint64_t>());
  }
  if (j.contains("pasteboard")) applyPasteboard(world, j["pasteboard"]);
  for (const auto& bundle : j.value("installed", json::array())) {
    InstalledBundle b;
    b.path = bundle.at("path").get<std::string>();
    // A bundle_id that is not a string, such as null, leaves bundleId unset instead of throwing.
    if (bundle.contains("bundle_id") && bundle["bundle_id"].is_string()) b.bundleId = bundle["bundle_id"].get<std::string>();
    if (bundle.contains("launch")) b.launch = bundle["launch"];
    world.installBundle(std::move(b));
  }
  if (j.contains("https_handlers")) world.setHttpsHandlers(j["https_handlers"].get<std::vector<std::string>>());
  const json processes = j.value("processes", json::object());
  // JSON object keys are always strings, so the child pid is parsed with std::stoi, and a
  // non-numeric key throws std::invalid_argument. For example, {"205": 1} records 1 as the parent
  // of 205.
  for (const auto& [pid, parent] : processes.items()) {
    world.setProcessParent(std::stoi(pid), parent.get<pid_t>());
  }
  if (j.contains("executables")) applyExecutables(world, j["executables"]);
  // event_failures goes through no World setter: it is stored as raw JSON in the world's extra
  // map, under the world's own mutex.
  if (j.contains("event_failures")) {
    std::lock_guard lock(world.mutex());
    world.extra("event_failures") = j["event_failures"];
  }
}

// Goes through load like any world file, so the demo uses the same parsing. It has applications
// with nested windows and elements, a dialog, a focused text area with a selection, an app without
// windows, installed bundles (one with a launch description), an https handler and one pasteboard
// item.
void DesktopModule::loadDemo() {
  load(json::parse(R"JSON({
    "apps": [
      {"pid": 101, "name": "Notes", "bundle_id": "com.orvik.demo.notes", "bundle_path": "/Applications/Notes.app",
       "windows": [
         {"name": "notes-window", "title": "Shopping list", "frame": [80, 60, 1000, 700], "children": [
           {"role": "AXToolbar", "frame": [80, 88, 1000, 40], "children": [
             {"name": "bold-button", "role": "AXButton", "title": "Bold", "frame": [90, 94, 60, 28], "actions": ["AXPress"]},
             {"name": "share-button", "role": "AXButton", "title": "Share", "frame": [160, 94, 60, 28], "actions": ["AXPress", "AXShowMenu"]}
           ]},
           {"role": "AXScrollArea", "frame": [80, 130, 1000, 630], "children": [
             {"name": "notes-text", "role": "AXTextArea", "value": "Milk\nEggs\nBread", "frame": [80, 130, 1000, 630],
              "focused": true, "settable": ["AXValue", "AXSelectedText", "AXSelectedTextRange", "AXFocused"],
              "attributes": {"AXSelectedTextRange": {"range": [5, 4]}, "AXSelectedText": "Eggs"}}
           ]}
         ]},
         {"name": "notes-dialog", "title": "Save changes?", "subrole": "AXDialog", "frame": [380, 300, 400, 160], "children": [
           {"role": "AXStaticText", "value": "Do you want to keep your changes?", "frame": [400, 320, 360, 40]},
           {"name": "save-button", "role": "AXButton", "title": "Save", "frame": [660, 410, 100, 30], "actions": ["AXPress"]}
         ]}
       ]},
      {"pid": 102, "name": "Chromium", "bundle_id": "org.chromium.Chromium", "bundle_path": "/Applications/Chromium.app",
       "windows": [
         {"name": "browser-window", "title": "Welcome - Chromium", "frame": [0, 25, 1440, 875], "children": [
           {"role": "AXTextField", "title": "Address", "value": "https://example.com/welcome", "frame": [200, 40, 900, 28], "settable": ["AXValue"]},
           {"role": "AXWebArea", "url": "https://example.com/welcome", "title": "Welcome", "frame": [0, 80, 1440, 820], "children": [
             {"role": "AXHeading", "title": "Welcome", "frame": [40, 100, 600, 40]},
             {"role": "AXStaticText", "value": "This page is served by the simulated desktop.", "frame": [40, 150, 800, 24]},
             {"role": "AXLink", "title": "Read more", "frame": [40, 190, 120, 20], "actions": ["AXPress"]}
           ]}
         ]}
       ]},
      {"pid": 103, "name": "Calculator", "bundle_id": "com.orvik.demo.calculator",
       "bundle_path": "/System/Applications/Calculator.app", "policy": "regular",
       "windows": [{"title": "Calculator", "frame": [1200, 100, 230, 400]}]},
      {"pid": 104, "name": "Menu Helper", "bundle_id": "com.orvik.demo.menuhelper", "policy": "accessory"}
    ],
    "frontmost": 101,
    "installed": [
      {"path": "/Applications/Notes.app", "bundle_id": "com.orvik.demo.notes"},
      {"path": "/Applications/Chromium.app", "bundle_id": "org.chromium.Chromium"},
      {"path": "/System/Applications/Calculator.app", "bundle_id": "com.orvik.demo.calculator"},
      {"path": "/Applications/Utilities/Terminal.app", "bundle_id": "com.orvik.demo.terminal",
       "launch": {"outcome": "ok", "delay_ms": 50, "name": "Terminal"}},
      {"path": "/System/Applications/Utilities/Activity Monitor.app", "bundle_id": "com.orvik.demo.activity"}
    ],
    "https_handlers": ["/Applications/Chromium.app"],
    "pasteboard": {"change_count": 1, "items": [{"public.utf8-plain-text": "copied earlier"}]}
  })JSON"));
}

std::optional<json> DesktopModule::control(const json& command) { return commands_.run(command); }

// Called from the constructor's initializer list. world_ is declared before commands_, so it is
// already set when world_.get() runs here.
ControlCommands DesktopModule::commands() {
  // Handlers hold the world by pointer: the module owns both.
  World* world = world_.get();
  // Every handler that takes an element goes through this helper, so a missing key or an unknown
  // element throws std::runtime_error from commandElement before the handler acts.
  auto element = [world](const json& command, const char* key) { return commandElement(*world, command, key); };
  using C = const json&;
  return {
      {"activate",
       [world](C command) {
         world->activate(command.at("pid").get<pid_t>());
         return ControlCommands::ok();
       }},
      {"set-title",
       [world, element](C command) {
         world->setTitle(element(command, "window"), command.at("title").get<std::string>());
         return ControlCommands::ok();
       }},
      {"focus-window",
       [world, element](C command) {
         world->focusWindow(element(command, "window"));
         return ControlCommands::ok();
       }},
      {"open-window",
       [world](C command) {
         NodeId id = addWindowJson(*world, command.at("pid").get<pid_t>(), command.at("window"));
         // New windows are focused unless the command sets "focus" to false; the response carries
         // the new window's id.
         if (command.value("focus", true)) world->focusWindow(id);
         return ControlCommands::ok({{"element", id}});
       }},
      {"add-element",
       [world, element](C command) {
         pid_t pid = command.at("pid").get<pid_t>();
         // Without "parent", 0 is passed as the parent id.
         NodeId parent = command.contains("parent") ? element(command, "parent") : 0;
         return ControlCommands::ok({{"element", addElement(*world, pid, parent, command.at("element"))}});
       }},
      {"focus-element",
       [world, element](C command) {
         NodeId id = element(command, "element");
         // setFocusedElement needs the owning pid as well as the id, so the pid is copied out of
         // the node under withNode first.
         pid_t pid = 0;
         world->withNode(id, [&](Node& node) { pid = node.pid; });
         world->setFocusedElement(pid, id);
         return ControlCommands::ok();
       }},
      {"set-attribute",
       [world, element](C command) {
         NodeId id = element(command, "element");
         AXValue value = decodeValue(*world, command.at("value"));
         std::string attribute = command.at("attribute").get<std::string>();
         // An AXTitle with a text value goes through setTitle, the same path as the set-title
         // command. A non-text AXTitle, like every other attribute, is written straight into the
         // node's attribute map.
         if (attribute == "AXTitle" && value.is<std::string>()) {
           world->setTitle(id, *value.get<std::string>());
         } else {
           world->withNode(id, [&](Node& node) { node.attributes[attribute] = value; });
         }
         return ControlCommands::ok();
       }},
      {"read-attribute",
       [world, element](C command) {
         NodeId id = element(command, "element");
         json value = nullptr;
         // present is reported separately from value because a present attribute can encode to
         // JSON null, while an absent one also leaves value null.
         bool found = false;
         world->withNode(id, [&](Node& node) {
           auto it = node.attributes.find(command.at("attribute").get<std::string>());
           if (it != node.attributes.end()) {
             value = encodeValue(it->second);
             found = true;
           }
         });
         return ControlCommands::ok({{"value", value}, {"present", found}});
       }},
      {"fail-attribute",
       [world, element](C command) {
         NodeId id = element(command, "element");
         world->withNode(id, [&](Node& node) {
           auto attribute = command.at("attribute").get<std::string>();
           // A missing or null code removes any error stored for the attribute; otherwise the code
           // is stored per attribute in attributeErrors.
           if (command.contains("code") && !command["code"].is_null()) {
             node.attributeErrors[attribute] = command["code"].get<AXError>();
           } else {
             node.attributeErrors.erase(attribute);
           }
         });
         return ControlCommands::ok();
       }},
      {"destroy",
       [world, element](C command) {
         world->destroy(element(command, "element"));
         return ControlCommands::ok();
       }},
      {"app",
       [world](C command) {
         // Only the fields present in the command change. "name": null clears the name, which
         // differs from leaving the key out.
         world->withApp(command.at("pid").get<pid_t>(), [&](App& app) {
           app.latencySeconds = command.value("latency", app.latencySeconds);
           app.hung = command.value("hung", app.hung);
           app.hidden = command.value("hidden", app.hidden);
           if (command.contains("name")) {
             app.name =
                 command["name"].is_null() ? std::nullopt : std::optional<std::string>(command["name"].get<std::string>());
           }
         });
         return ControlCommands::ok();
       }},
      {"add-app", [world](C command) { return ControlCommands::ok({{"pid", addAppJson(*world, command.at("app"))}}); }},
      {"terminate",
       [world](C command) {
         world->terminate(command.at("pid").get<pid_t>(), command.value("vanish", false));
         return ControlCommands::ok();
       }},
      {"secure-input",
       [world](C command) {
         world->setSecureInput(command.at("on").get<bool>());
         return ControlCommands::ok();
       }},
      {"permissions",
       [world](C command) {
         // The whole command object is read as a permissions section, so it takes the same keys as
         // a world file's "permissions"; other keys are ignored.
         applyPermissions(*world, command);
         return ControlCommands::ok();
       }},
      {"keyboard",
       [world](C command) {
         if (command.contains("layout")) world->setKeyboardLayout(command["layout"].get<std::string>());
         if (command.contains("flags")) world->setPhysicalFlags(command["flags"].get<uint64_t>());
         return ControlCommands::ok();
       }},
      {"pasteboard",
       [world](C command) {
         // Without "items" this only reads. With "items" the pasteboard is replaced first, taking
         // change_count from the command (default 0). The response always reports the state after
         // any write, and null data comes back as JSON null.
         if (command.contains("items")) applyPasteboard(*world, command);
         auto state = world->pasteboard();
         json items = json::array();
         for (const auto& item : state.items) {
           json entry = json::object();
           for (const auto& [type, data] : item.types) entry[type] = data ? json(*data) : json(nullptr);
           items.push_back(entry);
         }
         return ControlCommands::ok({{"change_count", state.changeCount}, {"items", items}});
       }},
      {"executables",
       [world](C command) {
         applyExecutables(*world, command);
         return ControlCommands::ok();
       }},
      {"frontmost",
       [world](C) {
         auto front = world->frontmost();
         // When no app is frontmost, the pid is reported as null.
         return ControlCommands::ok({{"pid", front ? json(*front) : json(nullptr)}});
       }},
      {"log",
       [world](C command) {
         json entries = json::array();
         // An absent "kind" passes an empty string to World::log.
         for (const auto& entry : world->log(command.value("kind", std::string()))) {
           entries.push_back({{"kind", entry.kind}, {"detail", entry.detail}});
         }
         return ControlCommands::ok({{"entries", entries}});
       }},
      {"clear-log",
       [world](C) {
         world->clearLog();
         return ControlCommands::ok();
       }},
      {"log-accessibility",
       [world](C command) {
         // logAccessibilityCalls is set with an atomic store, so no world lock is taken here.
         world->logAccessibilityCalls.store(command.at("on").get<bool>());
         return ControlCommands::ok();
       }},
  };
}

}  // namespace orvik::sim
