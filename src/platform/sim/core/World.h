#pragma once
// The state of the simulated desktop: applications and their accessibility
// trees, windows, permissions, keyboard, pasteboard, and what the helper did
// to it (the observation log).
//
// All state sits behind one mutex. Port calls take it briefly; a simulated
// slow application sleeps with the mutex released, so it blocks only its
// caller. Notifications to observers are delivered on the main queue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AXValue.h"
#include "platform/Events.h"
#include "platform/Pasteboard.h"
#include "platform/Permissions.h"
#include "platform/SystemInfo.h"
#include "platform/Workspace.h"

namespace orvik::sim {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;
using NodeId = uint64_t;

class World;

// What a set of an attribute does, beyond storing the value.
using SetHook = std::function<AXError(World& world, NodeId node, const std::string& attribute, const AXValue& value)>;
using ActionHook = std::function<AXError(World& world, NodeId node, const std::string& action)>;

// One accessibility element.
struct Node {
  NodeId id = 0;
  pid_t pid = 0;
  NodeId parent = 0;  // 0: none (the application root)
  std::vector<NodeId> children;
  std::string name;  // optional handle for world files and control commands
  // Stored attributes. AXChildren, AXParent and AXWindows are derived.
  std::map<std::string, AXValue> attributes;
  std::set<std::string> settable;
  std::vector<std::string> actions;
  std::map<std::string, AXError> attributeErrors;  // forced read failures
  std::map<std::string, AXError> actionErrors;     // forced action failures
  std::map<std::string, AXError> notificationErrors;  // forced observer subscription failures
  std::map<std::string, SetHook> setHooks;
  std::map<std::string, ActionHook> actionHooks;
  std::map<std::string, int> performCount;
  // Keeps every text set on it (inserted text too) decomposed, as some text
  // engines do, so that reading back gives other bytes than were written.
  bool decomposesText = false;
  bool destroyed = false;
  std::optional<float> messagingTimeout;  // the element's own time-out
  uint32_t windowNumber = 0;              // window-server number (windows only)
  bool onScreen = true;                   // window-server listing (windows only)
  // Window-server entry overrides: {"bounds": [x, y, w, h] | null, "number": null, "pid": null}
  // (a null drops that entry field; bounds may differ from the accessibility frame).
  nlohmann::json windowServer = nlohmann::json::object();
};

struct App {
  pid_t pid = 0;
  uint64_t launchId = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundleId;
  std::optional<std::string> bundlePath;
  platform::ActivationPolicy policy = platform::ActivationPolicy::Regular;
  bool hidden = false;
  bool terminated = false;
  bool activateResult = true;
  NodeId root = 0;
  // Slowness: every accessibility call costs `latencySeconds`; a hung
  // application never answers (the caller waits its time-out).
  double latencySeconds = 0;
  bool hung = false;
  bool observerCreateFails = false;
};

struct Permissions {
  bool accessibility = true;
  platform::HIDAccess inputMonitoring = platform::HIDAccess::Granted;
  bool screenRecording = true;       // as this process sees it
  bool screenRecordingFresh = true;  // as a newly started process sees it
  bool postEvents = true;
  std::map<std::string, int32_t> automation;  // bundle id → result code
  std::set<std::string> automationAddressFails;
};

struct InstalledBundle {
  std::string path;
  std::optional<std::string> bundleId;
  // What opening it does: {"outcome": "ok"|"error"|"nil"|"never", "delay_ms": n,
  // "pid": n, "name": text, "policy": "regular"|"accessory"|"prohibited"}.
  nlohmann::json launch = nlohmann::json::object();
};

struct ObserverRegistration {
  uint64_t observer = 0;
  AXElement element;
  std::string notification;
};

struct LogEntry {
  std::string kind;  // "announcement", "prompt", "child", "event", "activation", ...
  nlohmann::json detail;
};

// How the simulated program behaves when the helper starts a copy of
// itself ("normal" runs it for real).
struct ExecutableBehaviour {
  std::string selfPermissionsNow = "normal";  // normal | hang | fail | garbage | not_ok | no_bool | launch_fail
  bool noExecutablePath = false;
  // The program's own path as the helper sees it (empty: the real one); tests
  // point it at the built helper so that "a copy of itself" is that binary.
  std::string selfPath;
  std::string screenCaptureTool;  // path of the capture tool; empty: the built-in one
};

class World : public std::enable_shared_from_this<World> {
 public:
  // Held by std::shared_ptr: notifications delivered later hold only a weak
  // reference, so a world torn down by a test is never touched afterwards.
  World();

  std::mutex& mutex() const { return mutex_; }

  // ---- arranging (each takes the lock itself) ----
  pid_t addApp(App app);
  NodeId addNode(pid_t pid, NodeId parent, std::map<std::string, AXValue> attributes, std::string name = {});
  NodeId addWindow(pid_t pid, const std::string& title, platform::Rect frame, std::string subrole = "AXStandardWindow",
                   std::string name = {});
  void setFrontmost(pid_t pid);  // silently, no notification
  std::optional<NodeId> nodeNamed(const std::string& name) const;
  AXElement elementOf(NodeId node) const;
  void withNode(NodeId node, const std::function<void(Node&)>& change);
  void withApp(pid_t pid, const std::function<void(App&)>& change);
  void withPermissions(const std::function<void(Permissions&)>& change);
  void installBundle(InstalledBundle bundle);
  void setHttpsHandlers(std::vector<std::string> paths);

  // ---- live changes that notify, as the real desktop would ----
  // Makes the application frontmost and posts the activation notification.
  void activate(pid_t pid);
  void setTitle(NodeId window, const std::string& title);
  // Focuses a window of its application (posts AXFocusedWindowChanged).
  void focusWindow(NodeId window);
  void setFocusedElement(pid_t pid, NodeId node);
  void destroy(NodeId node);
  void terminate(pid_t pid, bool vanish);
  void setSecureInput(bool on);

  // ---- reading (lock held by the caller where noted) ----
  Node* findNode(NodeId id);  // lock held
  App* findApp(pid_t pid);    // lock held
  const std::map<pid_t, App>& apps() const { return apps_; }  // lock held
  std::vector<pid_t> appOrder() const;
  std::optional<pid_t> frontmost() const;
  Permissions permissions() const;
  bool secureInput() const;
  platform::OSVersion osVersion() const;
  void setOSVersion(platform::OSVersion version);
  std::vector<InstalledBundle> installedBundles() const;
  std::vector<std::string> httpsHandlers() const;
  std::map<pid_t, pid_t> processTree() const;
  void setProcessParent(pid_t pid, pid_t parent);
  ExecutableBehaviour executables() const;
  void setExecutables(ExecutableBehaviour behaviour);
  std::string homeDirectory() const;
  void setHomeDirectory(std::string home);

  // Window-server numbers and stacking: windows of every application, front
  // to back (the frontmost application's windows first).
  std::vector<NodeId> windowsFrontToBack() const;

  // ---- keyboard, pasteboard ----
  uint64_t physicalFlags() const;
  void setPhysicalFlags(uint64_t flags);
  std::string keyboardLayout() const;  // "us" | "dvorak" | "none"
  void setKeyboardLayout(std::string layout);
  struct PasteboardState {
    int64_t changeCount = 0;
    std::vector<platform::PasteboardItem> items;
  };
  PasteboardState pasteboard() const;
  void setPasteboard(PasteboardState state);

  // ---- observers (accessibility and workspace) ----
  uint64_t newObserverId();
  void addRegistration(ObserverRegistration registration);
  bool removeRegistration(uint64_t observer, const AXElement& element, const std::string& notification);
  void removeObserver(uint64_t observer);
  void setObserverAttached(uint64_t observer, bool attached);
  void setObserverCallback(uint64_t observer, platform::AXObserverCallback callback);
  size_t registrationCount() const;
  // Delivers `notification` about `about` to observers registered on
  // `target`, through the main queue.
  void notify(const AXElement& target, const AXElement& about, const std::string& notification);

  platform::ObserverToken addActivationObserver(platform::NotifyQueue queue, std::function<void(platform::AppRef)> callback);
  void removeActivationObserver(platform::ObserverToken token);
  // Builds a live handle onto an application (implemented by the workspace).
  std::function<platform::AppRef(pid_t)> makeAppRef;

  // ---- accessibility messaging time-out ----
  float globalMessagingTimeout() const { return globalTimeout_.load(); }
  void setGlobalMessagingTimeout(float seconds) { globalTimeout_.store(seconds); }

  // ---- observation log ----
  // Accessibility calls are logged (kind "ax") only while this is on: a
  // long-running demo must not grow without bound.
  std::atomic<bool> logAccessibilityCalls{false};
  void record(std::string kind, nlohmann::json detail);
  std::vector<LogEntry> log(const std::string& kind = {}) const;
  void clearLog();

  // A hook run while a child process runs (e.g. switch applications during
  // a window picture); taken and cleared by the child-process service.
  void setDuringChildHook(std::function<void()> hook);
  std::function<void()> takeDuringChildHook();

  // ---- generic (for modules that keep their state here) ----
  nlohmann::json& extra(const std::string& key);  // lock held

 private:
  void notifyLocked(const AXElement& target, const AXElement& about, const std::string& notification);

  mutable std::mutex mutex_;
  NodeId nextNode_ = 1;
  uint64_t nextLaunch_ = 1;
  // Hashed: walks over large trees look elements up thousands of times.
  std::unordered_map<NodeId, Node> nodes_;
  std::map<std::string, NodeId> names_;  // first element given each name
  std::map<pid_t, App> apps_;
  std::vector<pid_t> appOrder_;
  std::optional<pid_t> frontmost_;
  Permissions permissions_;
  bool secureInput_ = false;
  platform::OSVersion osVersion_{15, 0, 0};
  std::vector<InstalledBundle> bundles_;
  std::vector<std::string> httpsHandlers_;
  std::map<pid_t, pid_t> processTree_;
  ExecutableBehaviour executables_;
  std::string home_;
  uint64_t physicalFlags_ = 0;
  std::string keyboardLayout_ = "us";
  PasteboardState pasteboard_;
  uint32_t nextWindowNumber_ = 100;

  uint64_t nextObserver_ = 1;
  std::vector<ObserverRegistration> registrations_;
  std::set<uint64_t> attachedObservers_;
  std::map<uint64_t, platform::AXObserverCallback> observerCallbacks_;
  struct ActivationObserver {
    platform::NotifyQueue queue;
    std::function<void(platform::AppRef)> callback;
  };
  std::map<platform::ObserverToken, ActivationObserver> activationObservers_;
  uint64_t nextActivationToken_ = 1;

  std::atomic<float> globalTimeout_{6.0f};
  std::vector<LogEntry> log_;
  std::function<void()> duringChild_;
  std::map<std::string, nlohmann::json> extra_;
};

}  // namespace orvik::sim
