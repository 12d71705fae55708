#pragma once
// Running applications, installed bundles and application activation.
// Every read is thread-safe; properties of a RunningApp are live.
//
// Every backend provides this service.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvik::platform {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

class RunningApp {
 public:
  virtual ~RunningApp() = default;
  // The process; fixed for the life of the object.
  virtual pid_t pid() const = 0;
  // The name a user sees; none when the application has none.
  virtual std::optional<std::string> localizedName() const = 0;
  // The application's identifier (reverse-domain); none when it has none.
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  // Location of the application bundle, when it has one.
  virtual std::optional<std::string> bundlePath() const = 0;
  // Whether it is the frontmost application now.
  virtual bool isActive() const = 0;
  // Whether all its windows are hidden (hidden or minimized).
  virtual bool isHidden() const = 0;
  // Whether the process has ended (a reused pid counts as ended).
  virtual bool isTerminated() const = 0;
  // Regular: shows windows and can be frontmost; accessory: no windows of
  // its own in the list of applications.
  virtual ActivationPolicy activationPolicy() const = 0;
  // Activates with no options; the result is what the platform answered.
  virtual bool activate() = 0;
};
using AppRef = std::shared_ptr<RunningApp>;

struct OpenConfiguration {
  bool activates = false;
  bool addsToRecentItems = false;
};

// Where an observer callback runs: inline on the thread that posts the
// notification (the main thread), or as a block on the main queue.
enum class NotifyQueue { PostingThread, MainQueue };

using ObserverToken = uint64_t;

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Called once on the main thread before observers are added.
  virtual void finishLaunching() = 0;
  virtual AppRef frontmostApplication() = 0;  // null when there is none
  virtual std::vector<AppRef> runningApplications() = 0;  // in workspace order
  virtual AppRef runningApplication(pid_t pid) = 0;  // null: no application has this pid

  // Location of the installed application with this bundle identifier.
  virtual std::optional<std::string> urlForApplication(const std::string& bundleId) = 0;
  // Bundle identifier of the bundle at `path`, when it is one.
  virtual std::optional<std::string> bundleIdentifierOfBundle(const std::string& path) = 0;
  // Whether an application bundle is installed at `path`.
  virtual bool bundleExists(const std::string& path) = 0;
  // Bundle paths of the applications that can open `url`.
  virtual std::vector<std::string> applicationsToOpen(const std::string& url) = 0;

  // Asynchronous launch; `completion` runs once on a platform thread, maybe
  // late, maybe never. Error text is set on failure.
  virtual void openApplication(const std::string& path, const OpenConfiguration& configuration,
                               std::function<void(AppRef app, std::optional<std::string> error)> completion) = 0;

  // Application-activation notifications; the argument is the activated
  // application (null when the notification carries none).
  virtual ObserverToken addActivationObserver(NotifyQueue queue, std::function<void(AppRef)> callback) = 0;
  // Stops an observer; notifications already queued may still arrive.
  virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace orvik::platform
