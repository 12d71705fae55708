/*
 * Implements the accessibility service on AT-SPI by turning each element handle into a Node with
 * resolve and passing it to the reading, writing, action and hit-test helpers, which all share one
 * Context. The context is built first, then the observer registry, then the event stream from
 * both, as the member order requires. System-wide handles are answered separately, and only by the
 * calls that support them. Walks record how many elements they visited under their root when they
 * end.
 */
#include "platform/linux/atspi/AtspiAccessibility.h"

#include "platform/linux/atspi/Actions.h"
#include "platform/linux/atspi/AttributeReader.h"
#include "platform/linux/atspi/AttributeWriter.h"
#include "platform/linux/atspi/EventStream.h"
#include "platform/linux/atspi/HitTest.h"
#include "platform/linux/atspi/Node.h"
#include "platform/linux/atspi/Observers.h"
#include "platform/linux/atspi/WalkStart.h"

namespace orvik::atspi {

namespace ax = platform::ax;
using platform::AXElement;
using platform::AXValue;

namespace {

// Ends a fact-reader walk, replacing the visited count stored for its root; a root of 0 marks a
// walk with no resolved root, for which no count is stored.
class Walk : public platform::AXWalk {
 public:
  Walk(std::shared_ptr<Context> context, uint64_t root, std::unique_ptr<FactReader::Walk> facts)
      : context_(std::move(context)), root_(root), facts_(std::move(facts)) {}
  ~Walk() override {
    if (root_ != 0) {
      std::lock_guard lock(context_->walkSizesMutex);
      context_->walkSizes[root_] = facts_->visited();
    }
    facts_->close();
    // A large walk kept thousands of replies; freeing them is no reason for
    // its reply to wait.
    std::shared_ptr<FactReader::Walk> kept(std::move(facts_));
    // The queued task holds the last owner, so the walk, with the replies it kept, is freed on the
    // read-ahead queue when that task finishes rather than here.
    context_->readAhead.async([kept = std::move(kept)] {});
  }

 private:
  std::shared_ptr<Context> context_;
  uint64_t root_;
  std::unique_ptr<FactReader::Walk> facts_;
};

}  // namespace

std::shared_ptr<AtspiAccessibility> AtspiAccessibility::open(WindowBounds origin, std::string& error) {
  auto bus = Bus::open(error);
  if (!bus) return nullptr;
  return std::make_shared<AtspiAccessibility>(std::move(bus), std::move(origin));
}

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<Bus> bus, WindowBounds origin)
    : context_(std::make_shared<Context>(std::move(bus), std::move(origin))),
      observers_(std::make_shared<Observers>()),
      events_(std::make_unique<EventStream>(context_, observers_)) {}

AtspiAccessibility::~AtspiAccessibility() = default;

AXElement AtspiAccessibility::application(pid_t pid) { return applicationElement(*context_, pid); }

platform::AXError AtspiAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
  // The negated test also rejects NaN, which fails every comparison.
  if (!(seconds >= 0)) return ax::kIllegalArgument;
  // The system-wide element sets the global time-out; any other element's time-out is stored
  // against its node id.
  if (element.kind == AXElement::Kind::SystemWide) {
    context_->globalTimeout = seconds;
    return ax::kSuccess;
  }
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  context_->elements.setTimeout(node.id, seconds);
  return ax::kSuccess;
}

platform::AXError AtspiAccessibility::copyAttributeValue(const AXElement& element, const std::string& attribute,
                                                         AXValue& out) {
  if (element.kind == AXElement::Kind::SystemWide) return readSystemWide(*context_, attribute, out);
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  context_->reader.visit(node.id);
  std::vector<AXValue> values;
  if (auto e = readAttributes(*context_, node, {attribute}, values); e != ax::kSuccess) return e;
  // readAttributes reports a failed attribute as an error value in its list; a single read turns
  // that box back into the returned error.
  if (const auto* error = values.front().get<platform::AXErrorValue>()) return error->code;
  out = std::move(values.front());
  return ax::kSuccess;
}

platform::AXError AtspiAccessibility::copyMultipleAttributeValues(const AXElement& element,
                                                                  const std::vector<std::string>& attributes,
                                                                  std::vector<AXValue>& out) {
  out.clear();
  if (element.kind == AXElement::Kind::SystemWide) {
    for (const auto& attribute : attributes) {
      AXValue value;
      auto e = readSystemWide(*context_, attribute, value);
      // Each system-wide attribute that fails becomes an error box, and the call as a whole
      // succeeds.
      out.push_back(e == ax::kSuccess ? std::move(value) : AXValue(platform::AXErrorValue{e, true}));
    }
    return ax::kSuccess;
  }
  Node node;
  auto e = resolve(*context_, element, node);
  if (e == ax::kSuccess) {
    context_->reader.visit(node.id);
    e = readAttributes(*context_, node, attributes, out);
  }
  // Reached whether resolve or the read found the element gone; any other error is returned as it
  // is.
  if (e == ax::kInvalidUIElement) {
    // A destroyed element still answers, one error box per attribute.
    out.assign(attributes.size(), AXValue(platform::AXErrorValue{ax::kInvalidUIElement, true}));
    return ax::kSuccess;
  }
  return e;
}

platform::AXError AtspiAccessibility::isAttributeSettable(const AXElement& element, const std::string& attribute,
                                                          bool& out) {
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  return isSettable(*context_, node, attribute, out);
}

platform::AXError AtspiAccessibility::setAttributeValue(const AXElement& element, const std::string& attribute,
                                                        const AXValue& value) {
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  return writeAttribute(*context_, node, attribute, value);
}

platform::AXError AtspiAccessibility::copyActionNames(const AXElement& element, std::vector<std::string>& out) {
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  return actionNames(*context_, node, out);
}

platform::AXError AtspiAccessibility::performAction(const AXElement& element, const std::string& action) {
  Node node;
  if (auto e = resolve(*context_, element, node); e != ax::kSuccess) return e;
  return perform(*context_, node, action);
}

platform::AXError AtspiAccessibility::elementAtPosition(const AXElement& application, float x, float y,
                                                        AXElement& out) {
  Node node;
  if (auto e = resolve(*context_, application, node); e != ax::kSuccess) return e;
  return hitTest(*context_, node, x, y, out);
}

platform::AXError AtspiAccessibility::pidOf(const AXElement& element, pid_t& out) {
  if (element.kind == AXElement::Kind::SystemWide) return ax::kIllegalArgument;
  // A handle with node 0 is not looked up and answers with its stored pid; a nonzero node must
  // still be registered.
  if (element.node != 0 && !context_->elements.find(element.node)) return ax::kInvalidUIElement;
  out = element.pid;
  return ax::kSuccess;
}

platform::AXError AtspiAccessibility::createObserver(pid_t pid, platform::AXObserverCallback callback,
                                                     std::unique_ptr<platform::AXObserver>& out) {
  if (pid <= 0 || !callback) return ax::kIllegalArgument;
  out = std::make_unique<Observer>(observers_, observers_->create(pid, std::move(callback)));
  return ax::kSuccess;
}

std::unique_ptr<platform::AXWalk> AtspiAccessibility::beginWalk(const AXElement& root) {
  Node node;
  // A system-wide or unresolvable root gets a plain walk from the reader, with root 0, so its size
  // is not recorded.
  if (root.kind == AXElement::Kind::SystemWide || resolve(*context_, root, node) != ax::kSuccess) {
    return std::make_unique<Walk>(context_, 0, context_->reader.beginWalk());
  }
  return std::make_unique<Walk>(context_, node.id, startWalk(*context_, node));
}

}  // namespace orvik::atspi
