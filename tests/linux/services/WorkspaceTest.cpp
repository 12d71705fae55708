// The workspace, the window list and the permissions of the real desktop,
// in process: the applications the desktop started, what is frontmost,
// activation, minimizing, and what is installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/linux/system/LinuxPermissions.h"
#include "platform/linux/windows/LinuxWindowServer.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11/Display.h"
#include "testlib/DrainMain.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

using namespace std::chrono_literals;
using linux_desktop::LinuxWorkspace;
namespace x11 = linux_desktop::x11;

// Polls every 10 ms until done() holds or the deadline passes. done() is evaluated at least once,
// even with a zero interval, and the result is true as soon as it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = 5s) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Workspace : public ::testing::Test {
 protected:
  // The desktop environment is loaded once, before any test of the suite connects to the display.
  static void SetUpTestSuite() { loadDesktopEnvironment(); }
  void SetUp() override {
    apps_ = desktopApps();
    ASSERT_EQ(apps_.size(), 4u) << "the desktop runs gtk3, gtk4, mousepad and qt5";
    // A fresh workspace for each test. It is held in a shared_ptr because LinuxPermissions is
    // given it.
    workspace_ = std::make_shared<LinuxWorkspace>();
  }
  platform::AppRef app(const std::string& name) { return workspace_->runningApplication(apps_.at(name)); }
  bool frontIs(const std::string& name) {
    // frontmostApplication may be null, so a missing front counts as "not this one".
    auto front = workspace_->frontmostApplication();
    return front && front->pid() == apps_.at(name);
  }

  std::map<std::string, pid_t> apps_;
  std::shared_ptr<LinuxWorkspace> workspace_;
};

TEST_F(Workspace, RunningApplicationsAreNamedFromTheirDesktopFiles) {
  struct Case {
    const char* app;
    std::optional<std::string> bundleId, name, path;
  };
  // Applications started from a desktop file take their id, name and path from it.
  const Case cases[] = {
      {"gtk3", "gtk3-widget-factory", "Widget Factory", "/usr/share/applications/gtk3-widget-factory.desktop"},
      {"gtk4", "org.gtk.WidgetFactory4", "Widget Factory", "/usr/share/applications/org.gtk.WidgetFactory4.desktop"},
      {"mousepad", "org.xfce.mousepad", "Mousepad", "/usr/share/applications/org.xfce.mousepad.desktop"},
      // No desktop file: named after its window class, no bundle identifier.
      {"qt5", std::nullopt, "lineedits", std::nullopt},
  };
  auto running = workspace_->runningApplications();
  for (const auto& c : cases) {
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& a) { return a->pid() == apps_.at(c.app); });
    ASSERT_NE(it, running.end()) << c.app << " is not listed";
    const auto& a = **it;
    EXPECT_EQ(a.bundleIdentifier(), c.bundleId) << c.app;
    EXPECT_EQ(a.localizedName(), c.name) << c.app;
    EXPECT_EQ(a.bundlePath(), c.path) << c.app;
    EXPECT_EQ(a.activationPolicy(), platform::ActivationPolicy::Regular) << c.app;
    EXPECT_FALSE(a.isTerminated()) << c.app;
    // Each application must appear exactly once in the list.
    EXPECT_EQ(std::count_if(running.begin(), running.end(), [&](const auto& o) { return o->pid() == a.pid(); }), 1)
        << c.app << " is listed once";
  }
  // Neither this test process nor pid 1 is a desktop application, so both look up as null.
  EXPECT_EQ(workspace_->runningApplication(::getpid()), nullptr);
  EXPECT_EQ(workspace_->runningApplication(1), nullptr);
}

TEST_F(Workspace, ActivationMovesTheFrontAndIsObserved) {
  // Start from another application, so that each step below is a change.
  ASSERT_TRUE(app("gtk4")->activate());
  ASSERT_TRUE(eventually([&] { return frontIs("gtk4"); }));
  std::vector<pid_t> seen;
  // Callbacks for MainQueue run only when the main queue is drained, hence the drainMain inside
  // the polling lambda. A null application is recorded as pid 0.
  auto token = workspace_->addActivationObserver(platform::NotifyQueue::MainQueue,
                                                 [&](platform::AppRef a) { seen.push_back(a ? a->pid() : 0); });
  for (const char* name : {"mousepad", "gtk3", "mousepad"}) {
    ASSERT_TRUE(app(name)->activate()) << name;
    ASSERT_TRUE(eventually([&] { return frontIs(name); })) << name << " did not come to the front";
    EXPECT_TRUE(app(name)->isActive());
    ASSERT_TRUE(eventually([&] {
      drainMain();
      return !seen.empty() && seen.back() == apps_.at(name);
    })) << "no activation notification for " << name;
  }
  // Removed before `seen` goes out of scope, since the callback captures it by reference.
  workspace_->removeObserver(token);

  // The window list agrees: the active window is in front and belongs to it.
  linux_desktop::LinuxWindowServer windows;
  auto list = windows.onScreenWindows();
  ASSERT_FALSE(list.empty());
  // The first entry is the topmost window, which belongs to Mousepad as the last application
  // activated.
  EXPECT_EQ(list.front().ownerPid, apps_.at("mousepad"));
  EXPECT_EQ(list.front().layer, 0);
  ASSERT_TRUE(list.front().bounds);
  EXPECT_GT(list.front().bounds->width, 100);
  // Every entry must have a nonzero window number and owner pid.
  for (const auto& entry : list) EXPECT_TRUE(entry.number && entry.ownerPid);
}

TEST_F(Workspace, AMinimizedApplicationIsHiddenAndOffScreenUntilActivated) {
  auto gtk4 = app("gtk4");
  ASSERT_TRUE(gtk4);
  linux_desktop::LinuxWindowServer windows;
  auto onScreen = [&] {
    for (const auto& entry : windows.onScreenWindows()) {
      if (entry.ownerPid == gtk4->pid()) return true;
    }
    return false;
  };
  ASSERT_TRUE(onScreen());
  // A separate X connection iconifies each of gtk4's on-screen windows. XFlush sends the requests
  // without waiting for the window manager.
  x11::Connection x;
  for (const auto& entry : windows.onScreenWindows()) {
    if (entry.ownerPid == gtk4->pid()) XIconifyWindow(x.get(), *entry.number, DefaultScreen(x.get()));
  }
  XFlush(x.get());
  // Being hidden follows the iconify asynchronously, so it is polled rather than checked once.
  ASSERT_TRUE(eventually([&] { return gtk4->isHidden(); }));
  EXPECT_FALSE(onScreen());
  ASSERT_TRUE(gtk4->activate());
  // Activation restores the window, which must then be both unhidden and on screen.
  ASSERT_TRUE(eventually([&] { return !gtk4->isHidden() && onScreen(); }));
}

TEST_F(Workspace, InstalledApplicationsAreTheDesktopFiles) {
  EXPECT_EQ(workspace_->urlForApplication("org.xfce.mousepad"), "/usr/share/applications/org.xfce.mousepad.desktop");
  EXPECT_EQ(workspace_->urlForApplication("org.example.absent"), std::nullopt);
  // A bundle path "<folder>/<Name>.app" names the installed application by
  // its name or desktop-file id, in any case.
  for (const char* path : {"/Applications/Mousepad.app", "/Applications/mousepad.app", "/Applications/org.xfce.mousepad.app"}) {
    EXPECT_TRUE(workspace_->bundleExists(path)) << path;
    EXPECT_EQ(workspace_->bundleIdentifierOfBundle(path), "org.xfce.mousepad") << path;
  }
  EXPECT_FALSE(workspace_->bundleExists("/Applications/Nothing Like It.app"));
  // A desktop file's own path also resolves, to the id given by its file name.
  EXPECT_EQ(workspace_->bundleIdentifierOfBundle("/usr/share/applications/gtk3-widget-factory.desktop"),
            "gtk3-widget-factory");
}

TEST_F(Workspace, PermissionsAreWhatTheDesktopAllows) {
  linux_desktop::LinuxPermissions permissions(workspace_, workspace_->accessibleProcesses());
  EXPECT_TRUE(permissions.accessibilityTrusted());
  EXPECT_EQ(permissions.listenEventAccess(), platform::HIDAccess::Granted);
  EXPECT_TRUE(permissions.screenCaptureAccess());
  EXPECT_TRUE(permissions.postEventAccess());
  // automationPermission sets this out-parameter; for the running Mousepad it must come back true.
  bool built = false;
  EXPECT_EQ(permissions.automationPermission("org.xfce.mousepad", built), platform::automation::kGranted);
  EXPECT_TRUE(built);
  EXPECT_EQ(permissions.automationPermission("org.example.absent", built), platform::automation::kProcessNotFound);
}

}  // namespace
}  // namespace orvik::test
