/*
 * Presents running processes as workspace applications, drawing on three sources: client windows
 * read over an X connection, processes registered with the accessibility bus, and the desktop
 * entries that name them. identify caches each process's entry by pid and checks the cache against
 * the start time, so a reused pid is looked up again. It runs under mutex_, which also serializes
 * the shared X connection. Running-app objects hold a weak pointer back and ask the workspace for
 * their active and hidden states. Launches poll on threads of their own, and one watcher thread
 * follows activations until a pipe wakes it to stop.
 */
#include "platform/linux/workspace/LinuxWorkspace.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/linux/windows/ClientWindows.h"
#include "platform/linux/x11/ErrorTrap.h"
#include "platform/linux/x11/Properties.h"
#include "platform/shared/PosixSystemInfo.h"
#include "support/Queue.h"

namespace orvik::linux_desktop {
namespace {

using namespace std::chrono_literals;

// How long a launch waits for its window, and how often it looks: up to 500 rounds.
constexpr auto kLaunchWindowWait = 10s;
constexpr auto kLaunchPoll = 20ms;

// Field 22 of /proc/PID/stat (start time in clock ticks); none when the
// process is gone or a zombie.
std::optional<unsigned long long> startTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain spaces or ')', so parsing starts after the
  // last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  unsigned long long start = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime
  if (std::sscanf(text.c_str() + close + 1,
                  " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &start) != 2 ||
      state == 'Z') {
    return std::nullopt;
  }
  return start;
}

// The kernel's short command name, used as the display name when neither an entry nor a window
// class gives one; it is empty when the process is gone.
std::string commandName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The root window's _NET_CLIENT_LIST; empty when the property cannot be read.
std::vector<Window> clientList(Display* display) {
  auto list = x11::longs(display, DefaultRootWindow(display), x11::atom(display, "_NET_CLIENT_LIST"), XA_WINDOW);
  if (!list) return {};
  return std::vector<Window>(list->begin(), list->end());
}

// Holds a fixed identity for one process; only the active and hidden states are read live, through
// the workspace while it still exists.
class LinuxRunningApp : public platform::RunningApp {
 public:
  LinuxRunningApp(std::weak_ptr<LinuxWorkspace> workspace, pid_t pid, unsigned long long started,
                  std::optional<std::string> name, std::optional<std::string> bundleId,
                  std::optional<std::string> path, bool regular)
      : workspace_(std::move(workspace)), pid_(pid), started_(started), name_(std::move(name)),
        bundleId_(std::move(bundleId)), path_(std::move(path)), regular_(regular) {}

  pid_t pid() const override { return pid_; }
  std::optional<std::string> localizedName() const override { return name_; }
  std::optional<std::string> bundleIdentifier() const override { return bundleId_; }
  std::optional<std::string> bundlePath() const override { return path_; }
  bool isActive() const override {
    auto workspace = workspace_.lock();
    return workspace && workspace->frontmostPid() == pid_;
  }
  bool isHidden() const override {
    auto workspace = workspace_.lock();
    return workspace && workspace->allWindowsHidden(pid_);
  }
  // The start time identifies the process: a gone process has none, and a new process on the same
  // pid has another start time, so both differ from started_.
  bool isTerminated() const override { return startTime(pid_) != started_; }
  platform::ActivationPolicy activationPolicy() const override {
    return regular_ ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory;
  }
  bool activate() override {
    auto workspace = workspace_.lock();
    // Termination is checked first, so a reused pid does not bring another process's window
    // forward.
    return workspace && !isTerminated() && workspace->activate(pid_);
  }

 private:
  std::weak_ptr<LinuxWorkspace> workspace_;
  pid_t pid_;
  unsigned long long started_;
  std::optional<std::string> name_, bundleId_, path_;
  bool regular_;
};

}  // namespace

LinuxWorkspace::LinuxWorkspace() {
  if (!x_) throw std::runtime_error("workspace: cannot open the X display");
}

// Writing one byte to the pipe wakes the watcher's poll, so it returns and can be joined; the pipe
// ends are closed afterwards.
LinuxWorkspace::~LinuxWorkspace() {
  if (watcher_.joinable()) {
    char stop = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &stop, 1);
    watcher_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void LinuxWorkspace::finishLaunching() {
  // Nothing to register with: the window manager and the registry are asked
  // on demand, and activations are watched from the first observer on.
}

// Callers hold mutex_, which guards identities_. A gone process reads as start time 0. A cached
// identity is reused only while the start time matches; otherwise the traits are read again and
// the entry is looked up anew.
LinuxWorkspace::Identity LinuxWorkspace::identify(pid_t pid, const std::string& instance,
                                                  const std::string& windowClass) {
  auto started = startTime(pid).value_or(0);
  if (auto it = identities_.find(pid); it != identities_.end() && it->second.startTime == started) return it->second;
  ProcessTraits traits;
  traits.instance = instance;
  traits.windowClass = windowClass;
  readProcessTraits(pid, traits);
  Identity identity;
  identity.startTime = started;
  if (auto entry = entries_.forProcess(traits)) {
    identity.bundleId = entry->id;
    identity.path = entry->path;
    identity.name = entry->name;
  }
  // The name falls back to the window class, then to the command name; when both are empty, the
  // process has no name.
  if (!identity.name || identity.name->empty()) {
    std::string fallback = !windowClass.empty() ? windowClass : commandName(pid);
    identity.name = fallback.empty() ? std::nullopt : std::optional(fallback);
  }
  identities_[pid] = identity;
  return identity;
}

// regular means the process has a window; it maps to the Regular activation policy, and processes
// known only from the registry are Accessory.
platform::AppRef LinuxWorkspace::app(pid_t pid, const std::string& instance, const std::string& windowClass,
                                     bool regular) {
  auto identity = identify(pid, instance, windowClass);
  if (identity.startTime == 0) return nullptr;  // gone
  return std::make_shared<LinuxRunningApp>(weak_from_this(), pid, identity.startTime, identity.name,
                                           identity.bundleId, identity.path, regular);
}

std::optional<pid_t> LinuxWorkspace::frontmostPid() {
  std::lock_guard lock(mutex_);
  // The active window's pid may be unknown, and then no pid is frontmost.
  auto active = activeClient(x_.get());
  if (!active) return std::nullopt;
  return active->pid;
}

platform::AppRef LinuxWorkspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  auto active = activeClient(x_.get());
  if (!active || !active->pid) return nullptr;
  // The owner of the active window has a window, so it is always treated as regular.
  return app(*active->pid, active->instance, active->windowClass, true);
}

std::vector<platform::AppRef> LinuxWorkspace::runningApplications() {
  struct Candidate {
    std::string instance, windowClass;
    bool regular = false;
  };
  std::map<pid_t, Candidate> candidates;
  // Registry processes enter first with no window data, and the registry is read without holding
  // mutex_; a window of the same pid then fills the entry in.
  for (pid_t pid : accessible_.pids()) candidates[pid];
  std::lock_guard lock(mutex_);
  for (auto& window : clientWindows(x_.get())) {
    if (!window.pid || window.desktop) continue;
    auto& candidate = candidates[*window.pid];
    // The first window seen for a process names it, and later windows keep that class;
    // clientWindows lists front to back, so this is its frontmost window.
    if (!candidate.regular) {
      candidate.instance = window.instance;
      candidate.windowClass = window.windowClass;
      candidate.regular = true;
    }
  }
  // The helper's own process is never listed.
  candidates.erase(::getpid());
  // A process started by an application belongs to it (up to three levels).
  platform::PosixSystemInfo processes;
  std::set<pid_t> folded;
  for (const auto& [pid, candidate] : candidates) {
    std::optional<pid_t> parent = pid;
    // Walks up at most three parents, and a process whose parent, grandparent or great-grandparent
    // is itself a candidate is folded into it: a renderer 105 whose parent is candidate 100 leaves
    // only 100 listed.
    for (int level = 0; level < 3 && parent; ++level) {
      parent = processes.parentOf(*parent);
      if (parent && candidates.count(*parent)) {
        folded.insert(pid);
        break;
      }
    }
  }
  // Start times are paired with apps for sorting; the stable sort keeps ascending pid order, taken
  // from the map, among equal times.
  std::vector<std::pair<unsigned long long, platform::AppRef>> apps;
  for (const auto& [pid, candidate] : candidates) {
    if (folded.count(pid)) continue;
    if (auto running = app(pid, candidate.instance, candidate.windowClass, candidate.regular)) {
      // app has just filled identities_ for this pid, so the start time is at hand; a process gone
      // since returns null and is left out.
      apps.emplace_back(identities_[pid].startTime, std::move(running));
    }
  }
  // Launch order, as a workspace lists them.
  std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<platform::AppRef> ordered;
  for (auto& [started, running] : apps) ordered.push_back(std::move(running));
  return ordered;
}

platform::AppRef LinuxWorkspace::runningApplication(pid_t pid) {
  // Non-positive pids and the helper's own process are never applications.
  if (pid <= 0 || pid == ::getpid()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // A window makes the process regular; without one, it counts only when registered with the
    // accessibility bus, which is asked without holding mutex_.
    for (const auto& window : clientWindows(x_.get())) {
      if (window.pid == pid) return app(pid, window.instance, window.windowClass, true);
    }
  }
  auto registered = accessible_.pids();
  if (std::find(registered.begin(), registered.end(), pid) == registered.end()) return nullptr;
  std::lock_guard lock(mutex_);
  // A process known only from the registry has no window class to match entries by.
  return app(pid, {}, {}, false);
}

bool LinuxWorkspace::allWindowsHidden(pid_t pid) {
  std::lock_guard lock(mutex_);
  bool any = false;
  // The result is true only when the process has at least one window and every one is hidden, so a
  // process without windows is not hidden.
  for (const auto& window : clientWindows(x_.get())) {
    if (window.pid != pid) continue;
    if (!window.hidden) return false;
    any = true;
  }
  return any;
}

bool LinuxWorkspace::activate(pid_t pid) {
  std::lock_guard lock(mutex_);
  Display* display = x_.get();
  // The application's frontmost window (minimized ones too: activating restores).
  auto stacking = x11::longs(display, x_.root(), x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (!stacking) return false;
  // The stacking list runs bottom to top, so iterating in reverse reaches the topmost window of
  // the process first.
  for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
    Window window = static_cast<Window>(*it);
    if (windowPid(display, window) != pid) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    // The trap catches an X error from the send, such as a vanished window; only the first window
    // found is tried.
    x11::ErrorTrap trap(display);
    // The request goes to the root with these masks so that the window manager receives it.
    XSendEvent(display, x_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return !trap.failed();
  }
  return false;
}

// A path ending in ".app" is looked up by its last component: "/x/Mousepad.app" looks for an entry
// whose Name= or id is "Mousepad", ignoring case. Any other path must be an entry's .desktop file.
std::optional<DesktopEntry> LinuxWorkspace::entryAt(const std::string& path) {
  const std::string app = ".app";
  if (path.size() > app.size() && path.compare(path.size() - app.size(), app.size(), app) == 0) {
    auto slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    name.resize(name.size() - app.size());
    return entries_.byName(name);
  }
  return entries_.byPath(path);
}

std::optional<std::string> LinuxWorkspace::urlForApplication(const std::string& bundleId) {
  if (auto entry = entries_.byId(bundleId)) return entry->path;
  return std::nullopt;
}

std::optional<std::string> LinuxWorkspace::bundleIdentifierOfBundle(const std::string& path) {
  if (auto entry = entryAt(path)) return entry->id;
  return std::nullopt;
}

bool LinuxWorkspace::bundleExists(const std::string& path) { return entryAt(path).has_value(); }

std::vector<std::string> LinuxWorkspace::applicationsToOpen(const std::string& url) {
  return entries_.handlersOf(url);
}

void LinuxWorkspace::openApplication(const std::string& path, const platform::OpenConfiguration&,
                                     std::function<void(platform::AppRef, std::optional<std::string>)> completion) {
  // The launch runs on a detached thread that holds a shared pointer, so the workspace outlives
  // the launch; completion is called once on that thread, with an app or with an error message.
  std::thread([self = shared_from_this(), path, completion = std::move(completion)] {
    auto entry = self->entryAt(path);
    if (!entry) return completion(nullptr, "no installed application at " + path);
    // A connection of its own, separate from the workspace's shared one, for the polling below.
    x11::Connection x;
    if (!x) return completion(nullptr, "cannot open the X display");
    auto known = clientList(x.get());
    // Windows that exist before the launch are ignored, so only new windows end the wait.
    std::set<Window> before(known.begin(), known.end());

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry->path.c_str());
    if (!info) return completion(nullptr, "unreadable desktop file " + entry->path);
    GAppLaunchContext* context = g_app_launch_context_new();
    // The application must not share the helper's standard streams: its
    // output would land among the reply lines.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    GPid pid = 0;
    GError* error = nullptr;
    // GIO reports the started child's pid through this callback before the launch call returns.
    auto launched = [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; };
    // The helper keeps its ending signals blocked for a thread of its own;
    // the application must start with none blocked, or SIGTERM would not end it.
    auto unblockSignals = [](gpointer) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
    };
    // G_SPAWN_SEARCH_PATH lets a bare program name from Exec= be found on PATH; unblockSignals
    // runs in the child before exec.
    gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
        info, nullptr, context, G_SPAWN_SEARCH_PATH, unblockSignals, nullptr, launched, &pid, null, null, null, &error);
    ::close(null);
    g_object_unref(context);
    g_object_unref(info);
    if (!ok) {
      std::string message = error ? error->message : "launch failed";
      if (error) g_error_free(error);
      return completion(nullptr, message);
    }
    // Done when a new window of the started process maps, or, when that
    // process handed over to a running instance and left, a new window of
    // the same application.
    auto deadline = std::chrono::steady_clock::now() + kLaunchWindowWait;
    while (std::chrono::steady_clock::now() < deadline) {
      // Checked once per round: after the starter has exited, windows of other processes may count
      // when they belong to the same entry.
      bool starterGone = !startTime(pid).has_value();
      for (Window window : clientList(x.get())) {
        if (before.count(window)) continue;
        auto owner = windowPid(x.get(), window);
        if (!owner) continue;
        XWindowAttributes attributes;
        {
          x11::ErrorTrap trap(x.get());
          // The window may vanish between the listing and this read; the trap turns that into a
          // skip.
          if (!XGetWindowAttributes(x.get(), window, &attributes) || trap.failed()) continue;
        }
        if (attributes.map_state != IsViewable) continue;
        auto names = x11::windowClass(x.get(), window).value_or(std::pair<std::string, std::string>{});
        std::lock_guard lock(self->mutex_);
        // A window of another pid counts only after the starter has exited, and only when that
        // pid's entry has the launched entry's id.
        if (*owner != pid) {
          if (!starterGone || self->identify(*owner, names.first, names.second).bundleId != entry->id) continue;
        }
        // app returns null for an owner that has already exited, and the loop then keeps waiting.
        if (auto running = self->app(*owner, names.first, names.second, true)) return completion(running, std::nullopt);
      }
      std::this_thread::sleep_for(kLaunchPoll);
    }
    // Ten seconds without a qualifying window count as a failure, even when the process did start.
    completion(nullptr, entry->name + " showed no window");
  }).detach();
}

platform::ObserverToken LinuxWorkspace::addActivationObserver(platform::NotifyQueue,
                                                              std::function<void(platform::AppRef)> callback) {
  // observersMutex_ guards observers_ and the token counter; it is separate from mutex_, and the
  // watcher takes the two one after the other, never both at once.
  std::lock_guard lock(observersMutex_);
  auto token = nextToken_++;
  observers_[token] = std::move(callback);
  // The first observer creates the watcher thread and its pipe; removing observers never stops it.
  if (!watcher_.joinable()) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("workspace: cannot create the watcher's pipe");
    // An activation right after this returns must be seen: wait until the
    // watcher listens and knows the current front.
    std::promise<void> listening;
    auto ready = listening.get_future();
    // listening is passed by reference, and ready.wait() keeps this frame, and with it the
    // promise, alive until the watcher has set it.
    watcher_ = std::thread([this, &listening] { watchActivations(listening); });
    ready.wait();
  }
  return token;
}

void LinuxWorkspace::removeObserver(platform::ObserverToken token) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(token);
}

void LinuxWorkspace::watchActivations(std::promise<void>& listening) {
  // The watcher has its own X connection, so blocking in poll never holds mutex_ or the shared
  // connection.
  x11::Connection x;
  if (!x) {
    // Without a display the watcher ends at once, but the observer waiting on it is still
    // released.
    listening.set_value();
    return;
  }
  Display* display = x.get();
  const Atom activeAtom = x11::atom(display, "_NET_ACTIVE_WINDOW");
  // PropertyChangeMask on the root reports changes of _NET_ACTIVE_WINDOW; XSync makes the
  // selection take effect before the current front is read, so no change can fall in between.
  XSelectInput(display, x.root(), PropertyChangeMask);
  XSync(display, False);
  std::optional<pid_t> last;
  if (auto active = activeClient(display)) last = active->pid;
  listening.set_value();
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (true) {
    // Events already queued by Xlib would not wake poll, so they are handled first; poll blocks
    // only when none is pending.
    if (XPending(display) == 0) {
      if (::poll(fds, 2, -1) < 0) continue;
      // Any readiness of the wake pipe means the destructor asked the watcher to stop.
      if (fds[1].revents) return;
      // Readable data on the socket may not complete an event, and then the loop goes back to
      // poll.
      if (XPending(display) == 0) continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != PropertyNotify || event.xproperty.atom != activeAtom) continue;
    auto active = activeClient(display);
    // Only a change of the owning process is reported: focus moving between windows of one
    // application, or to a window without a pid, is not.
    if (!active || !active->pid || active->pid == last) continue;
    last = active->pid;
    platform::AppRef activated;
    {
      std::lock_guard lock(mutex_);
      // activated is null when the process is already gone, and observers are still called with
      // it.
      activated = app(*active->pid, active->instance, active->windowClass, true);
    }
    // Callbacks are copied under the lock, so observers_ can change while the copies wait on the
    // main queue.
    std::vector<std::function<void(platform::AppRef)>> callbacks;
    {
      std::lock_guard lock(observersMutex_);
      for (const auto& [token, callback] : observers_) callbacks.push_back(callback);
    }
    // Both kinds of observer run on the main queue, where the helper wants them.
    for (auto& callback : callbacks) support::mainQueue().async([callback, activated] { callback(activated); });
  }
}

}  // namespace orvik::linux_desktop
