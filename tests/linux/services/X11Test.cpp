// The shared X11 utility on the real desktop: protocol errors are caught by
// the trap of the thread that made them and never end the process.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <set>
#include <thread>

#include "platform/linux/x11/Display.h"
#include "platform/linux/x11/ErrorTrap.h"
#include "platform/linux/x11/Properties.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

namespace x11 = linux_desktop::x11;

class X11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadDesktopEnvironment(); }
};

TEST_F(X11, ErrorsGoToTheTrapOfTheirThreadAndConnection) {
  x11::Connection a, b;
  ASSERT_TRUE(a && b);
  const Window gone = 0x3fffffe;  // no client owns this id
  auto failsOn = [&](x11::Connection& c) {
    x11::ErrorTrap trap(c.get());
    XWindowAttributes attributes;
    XGetWindowAttributes(c.get(), gone, &attributes);
    return trap.failed() ? trap.errorCode() : 0;
  };
  int first = 0, second = 0;
  std::thread other([&] { second = failsOn(b); });
  first = failsOn(a);
  other.join();
  EXPECT_EQ(first, BadWindow);
  EXPECT_EQ(second, BadWindow);
  {
    // An outer trap sees nothing of an inner one's error, then its own.
    x11::ErrorTrap outer(a.get());
    EXPECT_EQ(failsOn(a), BadWindow);
    EXPECT_FALSE(outer.failed());
  }
  // No trap at all: ignored, not fatal.
  XWindowAttributes attributes;
  XGetWindowAttributes(a.get(), gone, &attributes);
  XSync(a.get(), False);
}

TEST_F(X11, PropertiesOfTheWindowManagerAndTheApplications) {
  x11::Connection x;
  ASSERT_TRUE(x);
  Display* d = x.get();
  auto check = x11::firstLong(d, x.root(), x11::atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  ASSERT_TRUE(check);
  EXPECT_EQ(x11::text(d, *check, x11::atom(d, "_NET_WM_NAME")), "Openbox");
  EXPECT_EQ(x11::atom(d, "_NET_WM_NAME"), XInternAtom(d, "_NET_WM_NAME", True));

  auto clients = x11::longs(d, x.root(), x11::atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  ASSERT_TRUE(clients);
  std::set<std::string> classes;
  for (auto window : *clients) {
    if (auto wmClass = x11::windowClass(d, window)) classes.insert(wmClass->second);
  }
  EXPECT_TRUE(classes.count("Mousepad")) << "classes seen: " << classes.size();
  EXPECT_FALSE(x11::text(d, 0x3fffffe, x11::atom(d, "_NET_WM_NAME")));
}

}  // namespace
}  // namespace orvik::test
