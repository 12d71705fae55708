/*
 * Answers accessibility calls from the simulated world. Each element resolves to a node or an
 * application there, and per-node error tables can force a read, write, action or observation to
 * fail with a chosen code. Most calls go first through reach or reachLocked. These take the target
 * application's latency, hung flag and effective messaging time-out under the world lock, then
 * sleep with the lock released, so a slow or hung application costs real time and gives
 * kCannotComplete once past the time-out. Reads then run readLocked under the world mutex, while
 * writes and actions call any world-installed hook only after the lock is released.
 */
#include "platform/sim/apps/SimAccessibility.h"

#include "platform/sim/core/BoundedLog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/Text.h"

namespace orvik::sim {

namespace ax = platform::ax;

namespace {

// The zeroed 32-byte buffer means a failed name lookup yields an empty string rather than garbage
// in the call log.
std::string threadName() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Index of a code point position within UTF-8 text (selections count code points).
size_t byteOffset(const std::string& text, int64_t codePoints) {
  // Walks whole UTF-8 sequences, stopping at the end of the text or after `codePoints` of them.
  // For "aé" ("a" is one byte, "é" two) and codePoints 2, i ends at 3. A count of zero or less
  // gives 0.
  size_t i = 0;
  int64_t seen = 0;
  while (i < text.size() && seen < codePoints) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. The std::min below clamps a final sequence cut short.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++seen;
  }
  return std::min(i, text.size());
}

// Counts every byte that is not a continuation byte (10xxxxxx), so one per code point; "aé" gives
// 2, matching byteOffset's steps.
int64_t codePointCount(const std::string& text) {
  int64_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Holds only the id the world keeps its callback and registrations under; destroying the object
// calls the world's removeObserver for that id.
class SimObserver : public platform::AXObserver {
 public:
  SimObserver(std::shared_ptr<World> world, uint64_t id) : world_(std::move(world)), id_(id) {}
  ~SimObserver() override { world_->removeObserver(id_); }

  // The node is checked under the world lock, and the registration and its record are made after
  // that scope ends. A forced error for this notification name returns before anything is
  // registered or recorded.
  AXError add(const AXElement& element, const std::string& notification) override {
    {
      std::lock_guard lock(world_->mutex());
      Node* node = world_->findNode(element.node);
      if (!node || node->destroyed) return ax::kInvalidUIElement;
      auto forced = node->notificationErrors.find(notification);
      if (forced != node->notificationErrors.end()) return forced->second;
    }
    world_->addRegistration({id_, element, notification});
    world_->record("ax_observe", {{"node", element.node}, {"notification", notification}});
    return ax::kSuccess;
  }

  // The call is recorded even when nothing matches; kNotificationNotRegistered means the world
  // held no registration for this id, element and notification.
  AXError remove(const AXElement& element, const std::string& notification) override {
    world_->record("ax_unobserve", {{"node", element.node}, {"notification", notification}});
    return world_->removeRegistration(id_, element, notification) ? ax::kSuccess : ax::kNotificationNotRegistered;
  }

  // Attaching and detaching only flip the world's attached flag for this observer id.
  void attachToMainRunLoop() override { world_->setObserverAttached(id_, true); }
  void detachFromMainRunLoop() override { world_->setObserverAttached(id_, false); }

 private:
  std::shared_ptr<World> world_;
  uint64_t id_;
};

}  // namespace

// The element is returned even when no application has this pid, carrying node 0 in place of a
// root.
AXElement SimAccessibility::application(pid_t pid) {
  std::lock_guard lock(world_->mutex());
  App* app = world_->findApp(pid);
  return {AXElement::Kind::Application, pid, app ? app->root : 0};
}

// The system-wide element sets the world-wide time-out, which delayLocked uses unless a node has
// its own. Other elements store a per-node override; a destroyed node still accepts it.
AXError SimAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
  if (element.kind == AXElement::Kind::SystemWide) {
    world_->setGlobalMessagingTimeout(seconds);
    return ax::kSuccess;
  }
  std::lock_guard lock(world_->mutex());
  Node* node = world_->findNode(element.node);
  if (!node) return ax::kInvalidUIElement;
  node->messagingTimeout = seconds;
  return ax::kSuccess;
}

// Starts from no latency, not hung and the global time-out. The application found by the element's
// pid supplies latency and hung, and the node's own time-out replaces the global one. With a
// global 6 s, a node time-out of 0.5 and latency 1.0, answer waits 0.5 s and fails.
SimAccessibility::Delay SimAccessibility::delayLocked(const AXElement& element) {
  Delay delay{0, false, world_->globalMessagingTimeout()};
  if (App* app = world_->findApp(element.pid)) {
    delay.latency = app->latencySeconds;
    delay.hung = app->hung;
  }
  if (Node* node = world_->findNode(element.node); node && node->messagingTimeout) delay.timeout = *node->messagingTimeout;
  return delay;
}

AXError SimAccessibility::answer(const AXElement& element, const char* call, const std::string& detail,
                                 const Delay& delay) {
  // The log entry carries the effective time-out and the calling thread's name.
  if (world_->logAccessibilityCalls.load()) {
    world_->record("ax", {{"call", call}, {"pid", element.pid}, {"node", element.node}, {"detail", detail},
                          {"timeout", delay.timeout}, {"thread", threadName()}});
  }
  auto wait = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  // A hung application, or one slower than the time-out, costs exactly the time-out and then
  // fails. Latency equal to the time-out still succeeds after the full wait.
  if (delay.hung || delay.latency > delay.timeout) {
    wait(delay.timeout);
    return ax::kCannotComplete;
  }
  if (delay.latency > 0) wait(delay.latency);
  return ax::kSuccess;
}

// The delay is read under the lock, but answer sleeps without it, so other threads can use the
// world during the wait.
AXError SimAccessibility::reach(const AXElement& element, const char* call, const std::string& detail) {
  if (element.kind == AXElement::Kind::SystemWide) return ax::kSuccess;
  Delay delay;
  {
    std::lock_guard lock(world_->mutex());
    delay = delayLocked(element);
  }
  return answer(element, call, detail, delay);
}

// `lock` must arrive unlocked. It is held again on success, including for the system-wide element,
// and left unlocked on failure.
AXError SimAccessibility::reachLocked(const AXElement& element, const char* call, const std::string& detail,
                                      std::unique_lock<std::mutex>& lock) {
  lock.lock();
  if (element.kind == AXElement::Kind::SystemWide) return ax::kSuccess;
  Delay delay = delayLocked(element);
  // The common case, a prompt application and no call log, takes the lock once.
  if (!delay.hung && delay.latency <= 0 && !world_->logAccessibilityCalls.load()) return ax::kSuccess;
  // The lock is released for the wait and retaken only on success. A caller that reads afterwards
  // sees the world as it stands after the wait.
  lock.unlock();
  AXError reached = answer(element, call, detail, delay);
  if (reached == ax::kSuccess) lock.lock();
  return reached;
}

// Checks run in order: live node, live application, forced error for the attribute, then the
// computed attributes, then the stored ones.
AXError SimAccessibility::readLocked(const AXElement& element, const std::string& attribute, AXValue& out) {
  if (element.kind == AXElement::Kind::SystemWide) return ax::kFailure;  // handled by the caller
  Node* node = world_->findNode(element.node);
  if (!node || node->destroyed) return ax::kInvalidUIElement;
  App* app = world_->findApp(node->pid);
  if (!app || app->terminated) return ax::kInvalidUIElement;
  if (auto forced = node->attributeErrors.find(attribute); forced != node->attributeErrors.end()) return forced->second;

  // The application's root node is presented as an Application element and every other node as a
  // Node element.
  auto elementFor = [&](NodeId id) -> AXElement {
    if (id == app->root) return {AXElement::Kind::Application, node->pid, id};
    return {AXElement::Kind::Node, node->pid, id};
  };
  if (attribute == "AXChildren") {
    platform::AXArray children;
    for (NodeId child : node->children) children.push_back(AXValue(elementFor(child)));
    out = AXValue(std::move(children));
    return ax::kSuccess;
  }
  if (attribute == "AXParent") {
    // A parent id of 0 marks a node without a parent, reported as unsupported.
    if (node->parent == 0) return ax::kAttributeUnsupported;
    out = AXValue(elementFor(node->parent));
    return ax::kSuccess;
  }
  // AXWindows is computed only on the root: its children with a nonzero window number.
  if (attribute == "AXWindows" && node->id == app->root) {
    platform::AXArray windows;
    for (NodeId child : node->children) {
      Node* c = world_->findNode(child);
      if (c && c->windowNumber != 0) windows.push_back(AXValue(elementFor(child)));
    }
    out = AXValue(std::move(windows));
    return ax::kSuccess;
  }
  auto it = node->attributes.find(attribute);
  if (it == node->attributes.end()) return ax::kAttributeUnsupported;
  // A stored empty value reads as kNoValue, while an attribute the node never stored reads as
  // kAttributeUnsupported.
  if (it->second.isNone()) return ax::kNoValue;
  out = it->second;
  return ax::kSuccess;
}

AXError SimAccessibility::copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& out) {
  // The system-wide element is answered from the frontmost application with no delay.
  // AXFocusedUIElement is whatever the root node stores under that name, and any other attribute
  // is unsupported.
  if (element.kind == AXElement::Kind::SystemWide) {
    auto front = world_->frontmost();
    if (!front) return ax::kNoValue;
    std::lock_guard lock(world_->mutex());
    App* app = world_->findApp(*front);
    if (!app) return ax::kNoValue;
    if (attribute == "AXFocusedApplication") {
      out = AXValue(AXElement{AXElement::Kind::Application, *front, app->root});
      return ax::kSuccess;
    }
    if (attribute == "AXFocusedUIElement") {
      return readLocked({AXElement::Kind::Application, *front, app->root}, attribute, out);
    }
    return ax::kAttributeUnsupported;
  }
  std::unique_lock lock(world_->mutex(), std::defer_lock);
  if (AXError reached = reachLocked(element, "read", attribute, lock); reached != ax::kSuccess) return reached;
  return readLocked(element, attribute, out);
}

// One delay covers the whole batch. Each failing attribute becomes an error value in its own slot,
// so `out` always has one entry per attribute and the call succeeds. For the system-wide element
// every slot holds the kFailure from readLocked.
AXError SimAccessibility::copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                                      std::vector<AXValue>& out) {
  std::unique_lock lock(world_->mutex(), std::defer_lock);
  if (AXError reached = reachLocked(element, "read_multiple", std::to_string(attributes.size()), lock);
      reached != ax::kSuccess) {
    return reached;
  }
  out.clear();
  out.reserve(attributes.size());
  for (const auto& attribute : attributes) {
    AXValue value;
    AXError error = readLocked(element, attribute, value);
    out.push_back(error == ax::kSuccess ? std::move(value) : AXValue(platform::AXErrorValue{error, true}));
  }
  return ax::kSuccess;
}

AXError SimAccessibility::isAttributeSettable(const AXElement& element, const std::string& attribute, bool& out) {
  std::unique_lock lock(world_->mutex(), std::defer_lock);
  if (AXError reached = reachLocked(element, "settable", attribute, lock); reached != ax::kSuccess) return reached;
  Node* node = world_->findNode(element.node);
  if (!node || node->destroyed) return ax::kInvalidUIElement;
  // Forced errors here are keyed "settable:" plus the attribute. Otherwise only names in the
  // node's settable set count, whether or not a value is stored.
  if (auto forced = node->attributeErrors.find("settable:" + attribute); forced != node->attributeErrors.end()) {
    return forced->second;
  }
  out = node->settable.count(attribute) != 0;
  return ax::kSuccess;
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, const std::string& attribute,
                                            const AXValue& given) {
  if (AXError reached = reach(element, "set", attribute); reached != ax::kSuccess) return reached;
  SetHook hook;
  AXValue value = given;
  {
    std::lock_guard lock(world_->mutex());
    Node* node = world_->findNode(element.node);
    if (!node || node->destroyed) return ax::kInvalidUIElement;
    // For a node that decomposes text, string values are converted to NFD before hooks or storage
    // see them.
    if (const auto* text = value.get<std::string>(); text && node->decomposesText) value = AXValue(support::nfd(*text));
    // The set is logged before the forced-error check, so failing sets appear in the log too.
    appendBounded(world_->extra("sets"), nlohmann::json{{"node", node->id}, {"attribute", attribute}});
    if (auto forced = node->attributeErrors.find("set:" + attribute); forced != node->attributeErrors.end()) {
      return forced->second;
    }
    if (auto h = node->setHooks.find(attribute); h != node->setHooks.end()) hook = h->second;
    // Without a hook, an attribute that isn't settable fails with kFailure when a value is stored
    // and with kAttributeUnsupported when not.
    if (!hook && !node->settable.count(attribute)) {
      return node->attributes.count(attribute) ? ax::kFailure : ax::kAttributeUnsupported;
    }
  }
  // The hook runs with the world lock released and decides the result alone.
  if (hook) return hook(*world_, element.node, attribute, value);

  if (attribute == "AXFocused") {
    // Only true moves focus; false succeeds and changes nothing.
    if (const bool* on = value.get<bool>(); on && *on) world_->setFocusedElement(element.pid, element.node);
    return ax::kSuccess;
  }
  if (attribute == "AXTitle") {
    if (const auto* title = value.get<std::string>()) {
      world_->setTitle(element.node, *title);
      return ax::kSuccess;
    }
    return ax::kIllegalArgument;
  }
  // The node is looked up again because the lock was released since the first lookup.
  std::lock_guard lock(world_->mutex());
  Node* node = world_->findNode(element.node);
  if (!node) return ax::kInvalidUIElement;
  if (attribute == "AXSelectedText") {
    // A text field: the new text replaces the selection (or goes in at the
    // caret) and the caret ends after it.
    const auto* inserted = value.get<std::string>();
    if (!inserted) return ax::kIllegalArgument;
    std::string text;
    if (const auto* current = node->attributes["AXValue"].get<std::string>()) text = *current;
    platform::AXRange range{codePointCount(text), 0};
    // Without a stored selection, the caret sits after the last code point, so the text is
    // appended. With "héllo" and selection {1, 3}, bytes 1 to 5 ("éll") are replaced: inserting
    // "a" gives "hao" with the caret at {2, 0}.
    if (const auto* selected = node->attributes["AXSelectedTextRange"].get<platform::AXRange>()) range = *selected;
    size_t from = byteOffset(text, range.location);
    size_t to = byteOffset(text, range.location + range.length);
    text.replace(from, to - from, *inserted);
    node->attributes["AXValue"] = AXValue(text);
    node->attributes["AXSelectedTextRange"] = AXValue(platform::AXRange{range.location + codePointCount(*inserted), 0});
    node->attributes["AXSelectedText"] = AXValue(std::string());
    return ax::kSuccess;
  }
  node->attributes[attribute] = value;
  return ax::kSuccess;
}

AXError SimAccessibility::copyActionNames(const AXElement& element, std::vector<std::string>& out) {
  std::unique_lock lock(world_->mutex(), std::defer_lock);
  if (AXError reached = reachLocked(element, "actions", "", lock); reached != ax::kSuccess) return reached;
  Node* node = world_->findNode(element.node);
  if (!node || node->destroyed) return ax::kInvalidUIElement;
  // Forced errors for this call are keyed "actions".
  if (auto forced = node->attributeErrors.find("actions"); forced != node->attributeErrors.end()) return forced->second;
  out = node->actions;
  return ax::kSuccess;
}

AXError SimAccessibility::performAction(const AXElement& element, const std::string& action) {
  if (AXError reached = reach(element, "perform", action); reached != ax::kSuccess) return reached;
  ActionHook hook;
  {
    std::lock_guard lock(world_->mutex());
    Node* node = world_->findNode(element.node);
    if (!node || node->destroyed) return ax::kInvalidUIElement;
    // An unknown action fails before it is counted or logged. A known one is counted and logged
    // even when a forced error then fails it.
    if (std::find(node->actions.begin(), node->actions.end(), action) == node->actions.end()) {
      return ax::kActionUnsupported;
    }
    node->performCount[action]++;
    appendBounded(world_->extra("performs"), nlohmann::json{{"node", node->id}, {"action", action}});
    if (auto forced = node->actionErrors.find(action); forced != node->actionErrors.end()) return forced->second;
    if (auto h = node->actionHooks.find(action); h != node->actionHooks.end()) hook = h->second;
  }
  // The hook runs outside the lock and its result is the call's result.
  return hook ? hook(*world_, element.node, action) : ax::kSuccess;
}

AXError SimAccessibility::elementAtPosition(const AXElement& application, float x, float y, AXElement& out) {
  // The application argument only chooses whose delay applies. The search covers every window the
  // world lists, front to back.
  if (AXError reached = reach(application, "hit", ""); reached != ax::kSuccess) return reached;
  platform::Point point{x, y};
  auto windows = world_->windowsFrontToBack();
  std::lock_guard lock(world_->mutex());
  auto frameOf = [](const Node& node) -> std::optional<platform::Rect> {
    auto p = node.attributes.find("AXPosition");
    auto s = node.attributes.find("AXSize");
    if (p == node.attributes.end() || s == node.attributes.end()) return std::nullopt;
    const auto* position = p->second.get<platform::Point>();
    const auto* size = s->second.get<platform::Size>();
    if (!position || !size) return std::nullopt;
    return platform::Rect{position->x, position->y, size->width, size->height};
  };
  for (NodeId windowId : windows) {
    Node* window = world_->findNode(windowId);
    // Destroyed and minimized windows, and windows without both AXPosition and AXSize, never take
    // the hit.
    if (!window || window->destroyed) continue;
    if (auto minimized = window->attributes.find("AXMinimized");
        minimized != window->attributes.end() && minimized->second == AXValue(true)) {
      continue;
    }
    auto frame = frameOf(*window);
    if (!frame || !frame->contains(point)) continue;
    // The deepest element under the point; later children are drawn on top.
    Node* hit = window;
    bool descended = true;
    // The search repeatedly moves into the last-listed child whose frame holds the point. Children
    // without a frame are skipped along with their descendants. The result is always a Node
    // element, even when it is the window itself.
    while (descended) {
      descended = false;
      for (auto child = hit->children.rbegin(); child != hit->children.rend(); ++child) {
        Node* c = world_->findNode(*child);
        if (!c || c->destroyed) continue;
        auto childFrame = frameOf(*c);
        if (childFrame && childFrame->contains(point)) {
          hit = c;
          descended = true;
          break;
        }
      }
    }
    out = {AXElement::Kind::Node, hit->pid, hit->id};
    return ax::kSuccess;
  }
  return ax::kNoValue;
}

AXError SimAccessibility::pidOf(const AXElement& element, pid_t& out) {
  // The pid comes from the node, not from the element's own pid field.
  if (element.kind == AXElement::Kind::SystemWide) return ax::kIllegalArgument;
  std::lock_guard lock(world_->mutex());
  Node* node = world_->findNode(element.node);
  if (!node || node->destroyed) return ax::kInvalidUIElement;
  out = node->pid;
  return ax::kSuccess;
}

AXError SimAccessibility::createObserver(pid_t pid, platform::AXObserverCallback callback,
                                         std::unique_ptr<platform::AXObserver>& out) {
  {
    std::lock_guard lock(world_->mutex());
    App* app = world_->findApp(pid);
    // Fails when no application has this pid or the world forces observer creation to fail.
    if (!app || app->observerCreateFails) return ax::kFailure;
  }
  // The id and callback are stored in the world before the observer exists; the observer's
  // destructor is what releases them.
  uint64_t id = world_->newObserverId();
  world_->setObserverCallback(id, std::move(callback));
  out = std::make_unique<SimObserver>(world_, id);
  return ax::kSuccess;
}

}  // namespace orvik::sim
