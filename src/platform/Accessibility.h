#pragma once
// The accessibility interface: reading and driving other applications'
// element trees.
//
// Every call may block the calling thread until the target application
// answers or the effective messaging time-out expires (the element's own
// time-out if set, else the process-wide one set on the system-wide element,
// else the platform default); it then returns kCannotComplete. A destroyed
// element answers kInvalidUIElement. Calls are thread-safe and come from the
// request queue, the main thread and worker queues at once; a hung
// application blocks only its caller.
//
// Every backend provides this service (the server warms applications up
// through it from the start).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXValue.h"

namespace orvik::platform {

// A walk over one element tree, open while the object lives (see
// Accessibility::beginWalk).
class AXWalk {
 public:
  virtual ~AXWalk() = default;
};

// A registered observer for one process. Destroying it removes every
// notification it holds and its run-loop source.
class AXObserver {
 public:
  virtual ~AXObserver() = default;
  // Subscribes `notification` on `element` ("AXFocusedWindowChanged",
  // "AXTitleChanged"); kNotificationUnsupported and friends on failure.
  virtual AXError add(const AXElement& element, const std::string& notification) = 0;
  // Unsubscribes; kNotificationNotRegistered when it was not added.
  virtual AXError remove(const AXElement& element, const std::string& notification) = 0;
  // While attached, callbacks are delivered on the main run loop (the main
  // queue), in the order the changes happened; while detached, none are.
  virtual void attachToMainRunLoop() = 0;
  // Stops delivery; callbacks already queued are dropped. Main thread.
  virtual void detachFromMainRunLoop() = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The application element of `pid`; never fails here (a dead or unknown
  // process fails the calls made on it with kInvalidUIElement or
  // kCannotComplete). Any thread, no round trip.
  virtual AXElement application(pid_t pid) = 0;
  AXElement systemWide() { return AXElement::systemWide(); }

  // On the system-wide element: the process-wide default time-out. On any
  // other element: that element's own time-out.
  virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;

  // Single-attribute read. kAttributeUnsupported for an attribute the element
  // does not have, kNoValue for one without a value.
  virtual AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& out) = 0;

  // One round trip for several attributes. On success `out` has one value per
  // name, in order, with a per-attribute failure as an AXErrorValue in place.
  // A destroyed element still succeeds, with kInvalidUIElement boxes.
  virtual AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                              std::vector<AXValue>& out) = 0;

  // Whether the attribute can be written; kAttributeUnsupported when the
  // element lacks it. Blocks like a read.
  virtual AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& out) = 0;
  // Writes one attribute; kAttributeUnsupported, kIllegalArgument (wrong
  // kind of value) or kCannotComplete on failure. Blocks like a read.
  virtual AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) = 0;
  // The element's action names ("AXPress", "AXShowMenu"...), possibly none.
  virtual AXError copyActionNames(const AXElement& element, std::vector<std::string>& out) = 0;
  // Performs one action; kActionUnsupported for a name the element lacks.
  // Returns when the application accepted it, not when its effect is done.
  virtual AXError performAction(const AXElement& element, const std::string& action) = 0;

  // Hit test from an application element at a screen point (single
  // precision, as the platform takes it). May return another process's
  // element, such as an overlay.
  virtual AXError elementAtPosition(const AXElement& application, float x, float y, AXElement& out) = 0;
  // The process an element belongs to; kInvalidUIElement for a destroyed one.
  virtual AXError pidOf(const AXElement& element, pid_t& out) = 0;

  // An observer for one process; `callback` runs on the main thread only.
  virtual AXError createObserver(pid_t pid, AXObserverCallback callback, std::unique_ptr<AXObserver>& out) = 0;

  // Says that the calling thread is about to read the tree under `root`
  // element by element. While the returned walk lives, reads on this thread
  // may be answered from values fetched for the walk in bulk, as fresh as
  // the walk; outside a walk every read asks the application. Destroy it on
  // the thread that made it. A backend may leave this out (the default
  // returns nothing: every read asks); it never fails. The system-wide
  // element as root opens a walk with no tree to fetch in bulk: reads that
  // follow one another may still share what one batch fetched.
  virtual std::unique_ptr<AXWalk> beginWalk(const AXElement& root) {
    (void)root;
    return nullptr;
  }
};

}  // namespace orvik::platform
