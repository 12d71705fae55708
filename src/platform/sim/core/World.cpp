/*
 * Keeps the simulated desktop's state and changes it under the one mutex: applications, their
 * accessibility node trees, windows, focus, permissions, keyboard, pasteboard, observers and a log
 * of what was done. Arranging calls build the trees. Live changes such as activate, setTitle and
 * focusWindow also queue notifications on the main queue, and each queued block holds only a weak
 * reference to the World and checks when it runs whether the observer is still wanted. Callbacks
 * are copied out under the lock and run without it, so they may call back into the World. Node and
 * App pointers from findNode and findApp are usable only while the caller holds mutex().
 */
#include "platform/sim/core/World.h"

#include "platform/sim/core/BoundedLog.h"

#include <algorithm>
#include <cstdlib>

#include "support/Queue.h"

namespace orvik::sim {

World::World() {
  // With HOME unset, the home directory falls back to "/root"; setHomeDirectory can replace it
  // later.
  const char* home = std::getenv("HOME");
  home_ = home ? home : "/root";
}

pid_t World::addApp(App app) {
  std::lock_guard lock(mutex_);
  // Each call gets the next launch id and a new root node with role AXApplication, even for a pid
  // already present; the root is titled with the name when one is given.
  app.launchId = nextLaunch_++;
  Node root;
  root.id = nextNode_++;
  root.pid = app.pid;
  root.attributes["AXRole"] = AXValue("AXApplication");
  if (app.name) root.attributes["AXTitle"] = AXValue(*app.name);
  app.root = root.id;
  nodes_[root.id] = std::move(root);
  // A pid seen before keeps its place in appOrder_ and only a new pid is appended, while the App
  // itself is replaced.
  if (!apps_.count(app.pid)) appOrder_.push_back(app.pid);
  pid_t pid = app.pid;
  apps_[pid] = std::move(app);
  return pid;
}

NodeId World::addNode(pid_t pid, NodeId parent, std::map<std::string, AXValue> attributes, std::string name) {
  std::lock_guard lock(mutex_);
  Node node;
  node.id = nextNode_++;
  node.pid = pid;
  node.name = std::move(name);
  node.attributes = std::move(attributes);
  // Parent 0 means the application's root. For a pid with no application it stays 0, and since
  // node ids start at 1 the node is stored but attached to no parent.
  if (parent == 0) {
    auto app = apps_.find(pid);
    if (app != apps_.end()) parent = app->second.root;
  }
  node.parent = parent;
  NodeId id = node.id;
  // emplace leaves an existing entry alone, so nodeNamed never finds a second node given the same
  // name.
  if (!node.name.empty()) names_.emplace(node.name, id);
  nodes_[id] = std::move(node);
  // findNode needs the lock, which is still held here.
  if (auto* p = findNode(parent)) p->children.push_back(id);
  return id;
}

NodeId World::addWindow(pid_t pid, const std::string& title, platform::Rect frame, std::string subrole, std::string name) {
  std::map<std::string, AXValue> attributes{
      {"AXRole", AXValue("AXWindow")},
      {"AXSubrole", AXValue(std::move(subrole))},
      {"AXTitle", AXValue(title)},
      {"AXPosition", AXValue(platform::Point{frame.x, frame.y})},
      {"AXSize", AXValue(platform::Size{frame.width, frame.height})},
      {"AXMinimized", AXValue(false)},
  };
  // addNode takes the lock itself, so the lock is taken again here to give the new window the next
  // window-server number, counting up from 100. A nonzero windowNumber is what windowsFrontToBack
  // treats as a window.
  NodeId id = addNode(pid, 0, std::move(attributes), std::move(name));
  std::lock_guard lock(mutex_);
  nodes_[id].windowNumber = nextWindowNumber_++;
  return id;
}

void World::setFrontmost(pid_t pid) {
  std::lock_guard lock(mutex_);
  frontmost_ = pid;
}

std::optional<NodeId> World::nodeNamed(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// An unknown id still yields a Node element, with pid 0. The element is of Application kind only
// when the id is its application's root.
AXElement World::elementOf(NodeId id) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return {AXElement::Kind::Node, 0, id};
  auto app = apps_.find(it->second.pid);
  if (app != apps_.end() && app->second.root == id) return {AXElement::Kind::Application, it->second.pid, id};
  return {AXElement::Kind::Node, it->second.pid, id};
}

// The change runs with the mutex held, so it must not call World methods that take the lock
// themselves, because std::mutex is not recursive.
void World::withNode(NodeId id, const std::function<void(Node&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto* node = findNode(id)) change(*node);
}

void World::withApp(pid_t pid, const std::function<void(App&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto* app = findApp(pid)) change(*app);
}

void World::withPermissions(const std::function<void(Permissions&)>& change) {
  std::lock_guard lock(mutex_);
  change(permissions_);
}

void World::installBundle(InstalledBundle bundle) {
  std::lock_guard lock(mutex_);
  bundles_.push_back(std::move(bundle));
}

void World::setHttpsHandlers(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  httpsHandlers_ = std::move(paths);
}

void World::activate(pid_t pid) {
  // Observers are copied under the lock and called after it is released, so a callback that adds
  // or removes activation observers affects only later activations. An unknown pid changes nothing
  // and is not logged.
  std::vector<ActivationObserver> observers;
  {
    std::lock_guard lock(mutex_);
    if (!apps_.count(pid)) return;
    frontmost_ = pid;
    for (const auto& [token, observer] : activationObservers_) observers.push_back(observer);
    appendBounded(log_, LogEntry{"activation", {{"pid", pid}}});
  }
  // Notifications are posted on the main thread: posting-thread observers
  // run inline there, main-queue observers as their own blocks.
  support::mainQueue().async([weak = weak_from_this(), pid, observers] {
    auto self = weak.lock();
    if (!self) return;
    // Without a makeAppRef, the callbacks receive a null AppRef.
    platform::AppRef app = self->makeAppRef ? self->makeAppRef(pid) : nullptr;
    for (const auto& observer : observers) {
      // PostingThread observers run inside this block in token order. Main-queue ones are queued
      // as further blocks, so they run after every posting-thread observer of this activation.
      if (observer.queue == platform::NotifyQueue::PostingThread) {
        observer.callback(app);
      } else {
        auto callback = observer.callback;
        support::mainQueue().async([callback, app] { callback(app); });
      }
    }
  });
}

void World::setTitle(NodeId window, const std::string& title) {
  std::lock_guard lock(mutex_);
  Node* node = findNode(window);
  if (!node) return;
  node->attributes["AXTitle"] = AXValue(title);
  // The notification targets the window element itself, so only registrations on exactly that
  // element for "AXTitleChanged" are served.
  AXElement element{AXElement::Kind::Node, node->pid, window};
  notifyLocked(element, element, "AXTitleChanged");
}

void World::focusWindow(NodeId window) {
  std::lock_guard lock(mutex_);
  Node* node = findNode(window);
  if (!node) return;
  App* app = findApp(node->pid);
  if (!app) return;
  Node* root = findNode(app->root);
  AXElement windowElement{AXElement::Kind::Node, node->pid, window};
  // The focused window is stored on the application root, and the notification goes to observers
  // registered on the application element, with the window as its subject. windowsFrontToBack
  // reads this attribute to put the window first.
  root->attributes["AXFocusedWindow"] = AXValue(windowElement);
  notifyLocked({AXElement::Kind::Application, node->pid, app->root}, windowElement, "AXFocusedWindowChanged");
}

void World::setFocusedElement(pid_t pid, NodeId id) {
  std::lock_guard lock(mutex_);
  App* app = findApp(pid);
  if (!app) return;
  Node* root = findNode(app->root);
  // Focus moves: the old element loses AXFocused, the new one gains it.
  if (auto* old = root->attributes["AXFocusedUIElement"].get<AXElement>()) {
    if (Node* previous = findNode(old->node)) previous->attributes["AXFocused"] = AXValue(false);
  }
  // Id 0 clears focus: the previous element has already lost AXFocused, and the root keeps no
  // focused element. No notification is posted on either path.
  if (id == 0) {
    root->attributes.erase("AXFocusedUIElement");
    return;
  }
  root->attributes["AXFocusedUIElement"] = AXValue(AXElement{AXElement::Kind::Node, pid, id});
  // An id that names no node is still recorded as focused, but no node gains AXFocused.
  if (Node* node = findNode(id)) node->attributes["AXFocused"] = AXValue(true);
}

void World::destroy(NodeId id) {
  std::lock_guard lock(mutex_);
  // A depth-first walk with an explicit stack marks the node and all its descendants destroyed.
  // The nodes stay in nodes_, so later lookups find them flagged rather than missing.
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    NodeId current = pending.back();
    pending.pop_back();
    Node* node = findNode(current);
    if (!node) continue;
    node->destroyed = true;
    pending.insert(pending.end(), node->children.begin(), node->children.end());
  }
  // Only the top node is unlinked from its parent; descendants keep their children lists.
  // windowsFrontToBack skips a flagged window.
  if (Node* node = findNode(id)) {
    if (Node* parent = findNode(node->parent)) std::erase(parent->children, id);
  }
}

void World::terminate(pid_t pid, bool vanish) {
  std::lock_guard lock(mutex_);
  App* app = findApp(pid);
  if (!app) return;
  // Vanishing removes the application from apps_ and appOrder_. Otherwise it stays listed with
  // terminated set, which windowsFrontToBack skips. Its nodes remain either way.
  if (vanish) {
    apps_.erase(pid);
    std::erase(appOrder_, pid);
  } else {
    app->terminated = true;
  }
  if (frontmost_ == pid) frontmost_.reset();
}

void World::setSecureInput(bool on) {
  std::lock_guard lock(mutex_);
  secureInput_ = on;
}

// Both finders expect the caller to hold mutex_. The pointers they return stay valid until that
// entry is erased, since neither map moves its elements.
Node* World::findNode(NodeId id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

App* World::findApp(pid_t pid) {
  auto it = apps_.find(pid);
  return it == apps_.end() ? nullptr : &it->second;
}

std::vector<pid_t> World::appOrder() const {
  std::lock_guard lock(mutex_);
  return appOrder_;
}

std::optional<pid_t> World::frontmost() const {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

Permissions World::permissions() const {
  std::lock_guard lock(mutex_);
  return permissions_;
}

bool World::secureInput() const {
  std::lock_guard lock(mutex_);
  return secureInput_;
}

platform::OSVersion World::osVersion() const {
  std::lock_guard lock(mutex_);
  return osVersion_;
}

void World::setOSVersion(platform::OSVersion version) {
  std::lock_guard lock(mutex_);
  osVersion_ = version;
}

std::vector<InstalledBundle> World::installedBundles() const {
  std::lock_guard lock(mutex_);
  return bundles_;
}

std::vector<std::string> World::httpsHandlers() const {
  std::lock_guard lock(mutex_);
  return httpsHandlers_;
}

std::map<pid_t, pid_t> World::processTree() const {
  std::lock_guard lock(mutex_);
  return processTree_;
}

void World::setProcessParent(pid_t pid, pid_t parent) {
  std::lock_guard lock(mutex_);
  processTree_[pid] = parent;
}

ExecutableBehaviour World::executables() const {
  std::lock_guard lock(mutex_);
  return executables_;
}

void World::setExecutables(ExecutableBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  executables_ = std::move(behaviour);
}

std::string World::homeDirectory() const {
  std::lock_guard lock(mutex_);
  return home_;
}

void World::setHomeDirectory(std::string home) {
  std::lock_guard lock(mutex_);
  home_ = std::move(home);
}

std::vector<NodeId> World::windowsFrontToBack() const {
  std::lock_guard lock(mutex_);
  // The frontmost application comes first, then the rest in first-added order without repeating
  // it. For example, appOrder_ [10, 20, 30] with frontmost 20 gives [20, 10, 30].
  std::vector<pid_t> order;
  if (frontmost_) order.push_back(*frontmost_);
  for (pid_t pid : appOrder_) {
    if (!frontmost_ || pid != *frontmost_) order.push_back(pid);
  }
  std::vector<NodeId> windows;
  for (pid_t pid : order) {
    auto app = apps_.find(pid);
    // Vanished applications are no longer in apps_, and terminated ones are passed over here.
    if (app == apps_.end() || app->second.terminated) continue;
    auto root = nodes_.find(app->second.root);
    if (root == nodes_.end()) continue;
    // The focused window comes first within its application.
    std::vector<NodeId> own;
    // Only direct children of the root count, and only those that are not destroyed and carry a
    // window-server number; nested elements never appear.
    for (NodeId child : root->second.children) {
      auto node = nodes_.find(child);
      if (node != nodes_.end() && !node->second.destroyed && node->second.windowNumber != 0) own.push_back(child);
    }
    auto focused = root->second.attributes.find("AXFocusedWindow");
    if (focused != root->second.attributes.end()) {
      if (auto* element = focused->second.get<AXElement>()) {
        auto at = std::find(own.begin(), own.end(), element->node);
        // rotate moves the focused window to the front and keeps the others in order: own [5, 7,
        // 9] with 9 focused becomes [9, 5, 7].
        if (at != own.end()) std::rotate(own.begin(), at, at + 1);
      }
    }
    windows.insert(windows.end(), own.begin(), own.end());
  }
  return windows;
}

uint64_t World::physicalFlags() const {
  std::lock_guard lock(mutex_);
  return physicalFlags_;
}

void World::setPhysicalFlags(uint64_t flags) {
  std::lock_guard lock(mutex_);
  physicalFlags_ = flags;
}

std::string World::keyboardLayout() const {
  std::lock_guard lock(mutex_);
  return keyboardLayout_;
}

void World::setKeyboardLayout(std::string layout) {
  std::lock_guard lock(mutex_);
  keyboardLayout_ = std::move(layout);
}

World::PasteboardState World::pasteboard() const {
  std::lock_guard lock(mutex_);
  return pasteboard_;
}

void World::setPasteboard(PasteboardState state) {
  std::lock_guard lock(mutex_);
  pasteboard_ = std::move(state);
}

// Observer ids start at 1 and count up, so none repeats within a World.
uint64_t World::newObserverId() {
  std::lock_guard lock(mutex_);
  return nextObserver_++;
}

void World::addRegistration(ObserverRegistration registration) {
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

// Every registration matching in observer, element and notification is removed at once. The result
// says whether any existed.
bool World::removeRegistration(uint64_t observer, const AXElement& element, const std::string& notification) {
  std::lock_guard lock(mutex_);
  auto before = registrations_.size();
  std::erase_if(registrations_, [&](const ObserverRegistration& r) {
    return r.observer == observer && r.element == element && r.notification == notification;
  });
  return registrations_.size() != before;
}

// After this, blocks already queued for the observer find it neither attached nor holding a
// callback, and return without calling anything.
void World::removeObserver(uint64_t observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const ObserverRegistration& r) { return r.observer == observer; });
  attachedObservers_.erase(observer);
  observerCallbacks_.erase(observer);
}

// Delivery needs both this attachment and a callback from setObserverCallback. If either is
// missing when the block runs, the notification is dropped.
void World::setObserverAttached(uint64_t observer, bool attached) {
  std::lock_guard lock(mutex_);
  if (attached) {
    attachedObservers_.insert(observer);
  } else {
    attachedObservers_.erase(observer);
  }
}

void World::setObserverCallback(uint64_t observer, platform::AXObserverCallback callback) {
  std::lock_guard lock(mutex_);
  observerCallbacks_[observer] = std::move(callback);
}

size_t World::registrationCount() const {
  std::lock_guard lock(mutex_);
  return registrations_.size();
}

// This is the entry point that takes the lock; live-change methods that already hold it call
// notifyLocked directly.
void World::notify(const AXElement& target, const AXElement& about, const std::string& notification) {
  std::lock_guard lock(mutex_);
  notifyLocked(target, about, notification);
}

void World::notifyLocked(const AXElement& target, const AXElement& about, const std::string& notification) {
  // One main-queue block is queued per matching registration, so an observer registered twice for
  // the same element and notification is called twice. Matching compares the whole element and the
  // exact notification name.
  for (const auto& registration : registrations_) {
    if (!(registration.element == target) || registration.notification != notification) continue;
    uint64_t observer = registration.observer;
    // Delivery goes through the main run loop; the observer may be detached
    // or gone by the time the block runs, which is checked there.
    support::mainQueue().async([weak = weak_from_this(), observer, about, notification] {
      auto self = weak.lock();
      if (!self) return;
      platform::AXObserverCallback callback;
      {
        // The callback is copied under the lock and called after the lock is released, so it may
        // call World methods.
        std::lock_guard lock(self->mutex_);
        if (!self->attachedObservers_.count(observer)) return;
        auto it = self->observerCallbacks_.find(observer);
        if (it == self->observerCallbacks_.end()) return;
        callback = it->second;
      }
      callback(about, notification);
    });
  }
}

platform::ObserverToken World::addActivationObserver(platform::NotifyQueue queue,
                                                     std::function<void(platform::AppRef)> callback) {
  std::lock_guard lock(mutex_);
  // Tokens count up from 1 and are not reused. The log records which queue was asked for.
  auto token = nextActivationToken_++;
  activationObservers_[token] = {queue, std::move(callback)};
  appendBounded(log_, LogEntry{"activation_observer", {{"token", token}, {"queue", queue == platform::NotifyQueue::MainQueue ? "main" : "posting"}}});
  return token;
}

// An unknown token erases nothing but is still logged.
void World::removeActivationObserver(platform::ObserverToken token) {
  std::lock_guard lock(mutex_);
  activationObservers_.erase(token);
  appendBounded(log_, LogEntry{"activation_observer_removed", {{"token", token}}});
}

void World::record(std::string kind, nlohmann::json detail) {
  std::lock_guard lock(mutex_);
  appendBounded(log_, LogEntry{std::move(kind), std::move(detail)});
}

// An empty kind returns the whole log; any other kind returns the entries of that kind in recorded
// order.
std::vector<LogEntry> World::log(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  if (kind.empty()) return log_;
  std::vector<LogEntry> matching;
  for (const auto& entry : log_) {
    if (entry.kind == kind) matching.push_back(entry);
  }
  return matching;
}

void World::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void World::setDuringChildHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  duringChild_ = std::move(hook);
}

// exchange hands the hook to one caller and leaves none behind, so each hook that is set is handed
// out at most once.
std::function<void()> World::takeDuringChildHook() {
  std::lock_guard lock(mutex_);
  return std::exchange(duringChild_, nullptr);
}

// No lock is taken here. operator[] creates a null entry on first use, and the reference stays
// valid because std::map never moves its entries.
nlohmann::json& World::extra(const std::string& key) { return extra_[key]; }

}  // namespace orvik::sim
