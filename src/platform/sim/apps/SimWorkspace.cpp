/*
 * Provides the workspace over the world. Running applications are handed out as SimRunningApp
 * handles that re-read the world on each query, and the constructor installs the world's
 * makeAppRef factory so that every handle, including launch results, is made one way. Bundle
 * queries search the world's installed bundles by path or identifier. Opening an application
 * follows the bundle's launch JSON, answering on a detached thread after an optional delay and
 * adding the application to the world when its pid isn't running.
 */
#include "platform/sim/apps/SimWorkspace.h"

#include <chrono>
#include <thread>

namespace orvik::sim {
namespace {

// A live handle: reads go to the world each time, so termination and
// renames show. Once the process is gone it reads as terminated and keeps
// what it last knew.
class SimRunningApp : public platform::RunningApp {
 public:
  // The pid and launch id identify the process; the copied App is the fallback once it is gone.
  SimRunningApp(std::shared_ptr<World> world, const App& app)
      : world_(std::move(world)), pid_(app.pid), launchId_(app.launchId), last_(app) {}

  pid_t pid() const override { return pid_; }
  std::optional<std::string> localizedName() const override { return read().name; }
  std::optional<std::string> bundleIdentifier() const override { return read().bundleId; }
  std::optional<std::string> bundlePath() const override { return read().bundlePath; }
  // Active only while this launch is frontmost and alive. An old handle to a reused pid has a
  // different launch id, so it reads as terminated.
  bool isActive() const override {
    auto front = world_->frontmost();
    return front && *front == pid_ && !read().terminated;
  }
  bool isHidden() const override { return read().hidden; }
  bool isTerminated() const override { return read().terminated; }
  platform::ActivationPolicy activationPolicy() const override { return read().policy; }
  // The call is recorded even for a terminated application. The application's activateResult
  // decides both whether the world activates it and what is returned.
  bool activate() override {
    App app = read();
    world_->record("activate_call", {{"pid", pid_}, {"options", 0}});
    if (app.terminated) return false;
    if (app.activateResult) world_->activate(pid_);
    return app.activateResult;
  }

 private:
  // A match needs both pid and launch id; each match refreshes last_, which is mutable because
  // reads are const.
  App read() const {
    std::lock_guard lock(world_->mutex());
    App* app = world_->findApp(pid_);
    if (app && app->launchId == launchId_) {
      last_ = *app;
      return *app;
    }
    App gone = last_;
    gone.terminated = true;
    return gone;
  }

  std::shared_ptr<World> world_;
  pid_t pid_;
  uint64_t launchId_;
  mutable App last_;
};

}  // namespace

SimWorkspace::SimWorkspace(std::shared_ptr<World> world) : world_(std::move(world)) {
  // The factory holds the world weakly, so storing it inside the world does not keep the world
  // alive. It returns null once the world is gone or no application has the pid.
  world_->makeAppRef = [weak = std::weak_ptr<World>(world_)](pid_t pid) -> platform::AppRef {
    auto world = weak.lock();
    if (!world) return nullptr;
    std::lock_guard lock(world->mutex());
    App* app = world->findApp(pid);
    return app ? std::make_shared<SimRunningApp>(world, *app) : nullptr;
  };
}

void SimWorkspace::finishLaunching() { world_->record("finish_launching", nlohmann::json::object()); }

platform::AppRef SimWorkspace::appRef(pid_t pid) { return world_->makeAppRef(pid); }

platform::AppRef SimWorkspace::frontmostApplication() {
  auto front = world_->frontmost();
  return front ? appRef(*front) : nullptr;
}

std::vector<platform::AppRef> SimWorkspace::runningApplications() {
  std::vector<platform::AppRef> apps;
  // Order follows the world's appOrder, and pids with no application are skipped.
  for (pid_t pid : world_->appOrder()) {
    if (auto app = appRef(pid)) apps.push_back(std::move(app));
  }
  return apps;
}

platform::AppRef SimWorkspace::runningApplication(pid_t pid) { return appRef(pid); }

std::optional<std::string> SimWorkspace::urlForApplication(const std::string& bundleId) {
  for (const auto& bundle : world_->installedBundles()) {
    if (bundle.bundleId == bundleId) return bundle.path;
  }
  return std::nullopt;
}

std::optional<std::string> SimWorkspace::bundleIdentifierOfBundle(const std::string& path) {
  for (const auto& bundle : world_->installedBundles()) {
    if (bundle.path == path) return bundle.bundleId;
  }
  return std::nullopt;
}

bool SimWorkspace::bundleExists(const std::string& path) {
  for (const auto& bundle : world_->installedBundles()) {
    if (bundle.path == path) return true;
  }
  return false;
}

std::vector<std::string> SimWorkspace::applicationsToOpen(const std::string& url) {
  world_->record("applications_to_open", {{"url", url}});
  // The URL is only recorded; the same handler list comes back for any URL.
  return world_->httpsHandlers();
}

void SimWorkspace::openApplication(const std::string& path, const platform::OpenConfiguration& configuration,
                                   std::function<void(platform::AppRef, std::optional<std::string>)> completion) {
  world_->record("open_application",
                 {{"path", path}, {"activates", configuration.activates}, {"adds_to_recent", configuration.addsToRecentItems}});
  std::optional<InstalledBundle> bundle;
  // When several bundles share the path, the last one wins.
  for (auto& b : world_->installedBundles()) {
    if (b.path == path) bundle = b;
  }
  if (!bundle) {
    // An unknown path still reports on a new thread, like a real launch.
    std::thread([completion] { completion(nullptr, "The application could not be found."); }).detach();
    return;
  }
  const auto& launch = bundle->launch;
  std::string outcome = launch.value("outcome", "ok");
  // With outcome "never" the completion is never called.
  if (outcome == "never") return;
  int delayMs = launch.value("delay_ms", 0);
  auto world = world_;
  // The completion arrives on a platform thread, possibly late.
  std::thread([world, bundle = *bundle, outcome, delayMs, completion] {
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (outcome == "error") {
      completion(nullptr, bundle.launch.value("error", std::string("The application could not be launched.")));
      return;
    }
    if (outcome == "nil") {
      completion(nullptr, std::nullopt);
      return;
    }
    pid_t pid = bundle.launch.value("pid", 0);
    bool running = false;
    {
      std::lock_guard lock(world->mutex());
      // Without a configured pid the first free one from 5000 upward is chosen; with 5000 and 5001
      // taken, 5002.
      if (pid == 0) {
        pid = 5000;
        while (world->findApp(pid)) ++pid;
      }
      running = world->findApp(pid) != nullptr;
    }
    // An already running pid gets no new application; the completion receives a handle to the
    // existing one.
    if (!running) {
      App app;
      app.pid = pid;
      app.bundleId = bundle.bundleId;
      app.bundlePath = bundle.path;
      std::string name = bundle.launch.value("name", std::string());
      if (name.empty()) {
        auto slash = bundle.path.find_last_of('/');
        name = bundle.path.substr(slash == std::string::npos ? 0 : slash + 1);
        // "/Applications/Mail.app" gives "Mail"; a bare ".app" is kept whole because its length is
        // not above 4.
        if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
      }
      app.name = name;
      std::string policy = bundle.launch.value("policy", std::string("regular"));
      // Any policy other than "accessory" or "prohibited" becomes Regular.
      app.policy = policy == "accessory"    ? platform::ActivationPolicy::Accessory
                   : policy == "prohibited" ? platform::ActivationPolicy::Prohibited
                                            : platform::ActivationPolicy::Regular;
      world->addApp(std::move(app));
    }
    completion(world->makeAppRef(pid), std::nullopt);
  }).detach();
}

platform::ObserverToken SimWorkspace::addActivationObserver(platform::NotifyQueue queue,
                                                            std::function<void(platform::AppRef)> callback) {
  return world_->addActivationObserver(queue, std::move(callback));
}

void SimWorkspace::removeObserver(platform::ObserverToken token) { world_->removeActivationObserver(token); }

}  // namespace orvik::sim
