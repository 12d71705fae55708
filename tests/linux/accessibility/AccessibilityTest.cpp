// Reading real applications through the binary on the headless desktop:
// app-state trees of GTK 3, GTK 4 and Qt 5, window-text, focus lines, and
// what a stopped application costs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "testlib/GtkTestWindow.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

using Clock = std::chrono::steady_clock;

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override { apps_ = desktopApps(); }

  // The listed element matching every key of `like`, else null.
  static Json find(const Json& state, const Json& like) {
    for (const auto& element : state["elements"]) {
      bool all = true;
      for (const auto& [key, value] : like.items()) all = all && element.contains(key) && element[key] == value;
      if (all) return element;
    }
    return nullptr;
  }
  Json bringToFront(HelperProcess& helper, const std::string& name) {
    Json activated;
    Json front = test::bringToFront(helper, apps_.at(name), &activated);
    EXPECT_EQ(activated["ok"], true) << activated;
    return front;
  }
  // A whole app-state of `name`. A walk stops at its two-second deadline;
  // under a loaded sanitizer build a large tree needs the facts the first
  // walks learned (roles, interfaces) to finish in time.
  Json fullState(HelperProcess& helper, const std::string& name, Json extra = Json::object()) {
    Json request = {{"cmd", "app-state"}, {"pid", apps_.at(name)}};
    request.update(extra);
    Json state;
    for (int attempt = 0; attempt < 8; ++attempt) {
      state = helper.request(request, 30s);
      if (state["ok"] != true || state["truncated"] == false) break;
    }
    return state;
  }
  std::map<std::string, pid_t> apps_;
};

// Every listed frame lies in the 1280 x 800 canvas, parents come first.
void expectWellFormed(const Json& state) {
  ASSERT_EQ(state["ok"], true) << state;
  ASSERT_FALSE(state["elements"].empty());
  EXPECT_LE(state["elements"].size(), 400u);
  for (const auto& element : state["elements"]) {
    if (element.contains("parent")) {
      EXPECT_LT(element["parent"], element["id"]);
    }
    // A scroll bar with nothing to scroll is unmapped: it has no place and is not listed.
    if (element["role"] == "AXScrollBar") {
      EXPECT_TRUE(element.contains("frame")) << element;
    }
    if (!element.contains("frame")) continue;
    const auto& f = element["frame"];
    EXPECT_GE(f["x"].get<int>(), -1) << element;
    EXPECT_GE(f["y"].get<int>(), -1) << element;
    EXPECT_LE(f["x"].get<int>() + f["width"].get<int>(), 1281) << element;
    EXPECT_LE(f["y"].get<int>() + f["height"].get<int>(), 801) << element;
  }
}

TEST_F(Accessibility, AppStateListsTheGtk3Factory) {
  HelperProcess helper(linuxHelper());
  auto state = fullState(helper, "gtk3");
  expectWellFormed(state);
  EXPECT_EQ(state["truncated"], false);
  EXPECT_FALSE(find(state, {{"role", "AXRadioButton"}, {"title", "Page 1"}, {"value", 1}}).is_null()) << state;
  EXPECT_FALSE(find(state, {{"role", "AXCheckBox"}, {"title", "checkbutton"}}).is_null());
  EXPECT_FALSE(find(state, {{"role", "AXTextField"}, {"placeholder", "Click icon to change mode"}}).is_null());
  EXPECT_FALSE(find(state, {{"role", "AXTextField"}, {"value", "entry"}, {"settable", true}}).is_null());
  EXPECT_FALSE(find(state, {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"enabled", false}}).is_null());
  EXPECT_FALSE(find(state, {{"role", "AXButton"}, {"title", "Close"}, {"actions", {"AXPress"}}}).is_null());
  // Hidden popovers are not part of the window.
  EXPECT_TRUE(find(state, {{"title", "Volume Up"}}).is_null());
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(Accessibility, AppStateListsTheGtk4FactoryInScreenPlaces) {
  HelperProcess helper(linuxHelper());
  auto state = fullState(helper, "gtk4");
  expectWellFormed(state);
  EXPECT_EQ(state["window"]["title"], "GTK Widget Factory");
  auto secure = find(state, {{"subrole", "AXSecureTextField"}});
  ASSERT_FALSE(secure.is_null()) << state;
  EXPECT_EQ(secure["placeholder"], "Password…");
  EXPECT_FALSE(secure.contains("value"));
  EXPECT_FALSE(find(state, {{"role", "AXTextField"}, {"value", "comboboxentry"}}).is_null());
  // Class names standing in for labels are no titles; the stack's hidden
  // pages (no area) are left out.
  for (const auto& element : state["elements"]) {
    if (element.contains("title")) {
      EXPECT_NE(element["title"].get<std::string>().rfind("Gtk", 0), 0u) << element;
    }
  }
  // The password field sits in the window's left column, below the top.
  EXPECT_LT(secure["frame"]["x"].get<int>(), 640);
  EXPECT_GT(secure["frame"]["y"].get<int>(), 0);
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(Accessibility, AppStateListsTheQtExample) {
  HelperProcess helper(linuxHelper());
  auto state = fullState(helper, "qt5");
  expectWellFormed(state);
  EXPECT_EQ(state["window"]["title"], "Line Edits");
  EXPECT_FALSE(find(state, {{"role", "AXTextField"}, {"title", "Echo"}, {"settable", true}}).is_null()) << state;
  EXPECT_FALSE(find(state, {{"role", "AXStaticText"}, {"value", "Mode:"}}).is_null());
  EXPECT_FALSE(find(state, {{"role", "AXComboBox"}, {"title", "Normal"}}).is_null());
  // A closed combo box's list has no area and is not listed.
  EXPECT_TRUE(find(state, {{"title", "PasswordEchoOnEdit"}}).is_null());
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(Accessibility, MenusAreListedOnlyWhenAsked) {
  HelperProcess helper(linuxHelper());
  auto plain = fullState(helper, "mousepad");
  expectWellFormed(plain);
  EXPECT_TRUE(find(plain, {{"role", "AXMenuBarItem"}}).is_null()) << plain;
  auto menus = fullState(helper, "mousepad", {{"menus", true}});
  expectWellFormed(menus);
  EXPECT_FALSE(find(menus, {{"role", "AXMenuBarItem"}, {"title", "File"}}).is_null()) << menus;
  // A closed menu's items have no place on screen but are listed.
  EXPECT_FALSE(find(menus, {{"role", "AXMenuItem"}, {"description", "Open a file"}}).is_null()) << menus;
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(Accessibility, WindowTextHasTypedTextAndNoPassword) {
  HelperProcess helper(linuxHelper());
  ASSERT_EQ(bringToFront(helper, "mousepad")["pid"], apps_.at("mousepad"));
  std::string typed = "orvik line " + std::to_string(::getpid());
  auto type = helper.request({{"cmd", "app-type"}, {"pid", apps_.at("mousepad")}, {"text", typed}});
  ASSERT_EQ(type["ok"], true) << type;
  auto text = helper.request({{"cmd", "window-text"}, {"pid", apps_.at("mousepad")}}, 30s);
  ASSERT_EQ(text["ok"], true) << text;
  EXPECT_NE(text["text"].get<std::string>().find(typed), std::string::npos) << text;

  // A password typed into the GTK 4 factory stays out of its window text.
  loadDesktopEnvironment();
  std::string error;
  auto ax = atspi::AtspiAccessibility::open({}, error);
  ASSERT_TRUE(ax) << error;
  auto state = fullState(helper, "gtk4");
  auto secure = find(state, {{"subrole", "AXSecureTextField"}});
  ASSERT_FALSE(secure.is_null());
  // The same element, found in this process by its role under the window.
  auto field = findAccessible(*ax, apps_.at("gtk4"), "AXSubrole", platform::AXValue("AXSecureTextField"));
  ASSERT_TRUE(field);
  ASSERT_EQ(ax->setAttributeValue(*field, "AXValue", platform::AXValue("hunter2-secret")), 0);
  // Read until the whole window made it in before the deadline (see
  // fullState); the password is in none of the readings.
  bool whole = false;
  for (int attempt = 0; attempt < 8 && !whole; ++attempt) {
    auto factory = helper.request({{"cmd", "window-text"}, {"pid", apps_.at("gtk4")}}, 30s);
    ASSERT_EQ(factory["ok"], true) << factory;
    const auto& text = factory["text"].get_ref<const std::string&>();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << factory;
    whole = text.find("comboboxentry") != std::string::npos;
  }
  EXPECT_TRUE(whole) << "the factory's entries never made it into its window text";
  ax->setAttributeValue(*field, "AXValue", platform::AXValue(""));
  EXPECT_EQ(helper.finish(), 0);
}

// The next focus line about `pid` with this event name; lines about other
// applications are skipped.
// On failure it says which line was awaited and which lines came instead.
Json nextFocusLine(HelperProcess& helper, pid_t pid, const std::string& event) {
  auto deadline = Clock::now() + 10s;
  Json skipped = Json::array();
  while (Clock::now() < deadline) {
    Json line;
    try {
      line = helper.nextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    } catch (const std::runtime_error&) {
      break;
    }
    if (line["pid"] == pid && line["event"] == event) return line;
    skipped.push_back(line);
  }
  ADD_FAILURE() << "no " << event << " line for pid " << pid << "; lines meanwhile: " << skipped.dump();
  return nullptr;
}

void keys(const std::string& combo) {
  ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + combo).c_str()), 0) << combo;
}

TEST_F(Accessibility, WatchFocusFollowsApplicationsWindowsAndTitles) {
  loadDesktopEnvironment();
  HelperProcess helper(linuxHelper());
  const pid_t mousepad = apps_.at("mousepad");
  ASSERT_EQ(bringToFront(helper, "gtk3")["pid"], apps_.at("gtk3"));
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", true}})["ok"], true);

  // Switching applications says which one; its window is then followed.
  helper.request({{"cmd", "activate"}, {"pid", mousepad}});
  auto app = nextFocusLine(helper, mousepad, "focus.app");
  ASSERT_FALSE(app.is_null());
  EXPECT_EQ(app["bundle_id"], "org.xfce.mousepad");
  ASSERT_EQ(bringToFront(helper, "mousepad")["pid"], mousepad);

  // A second window of the front application, its title edits, and back.
  keys("ctrl+shift+n");
  auto second = nextFocusLine(helper, mousepad, "focus.window");
  ASSERT_FALSE(second.is_null());
  auto title = second["title"].get<std::string>();
  EXPECT_NE(title.find("Mousepad"), std::string::npos) << second;
  keys("x");
  auto edited = nextFocusLine(helper, mousepad, "focus.title");
  ASSERT_FALSE(edited.is_null());
  EXPECT_EQ(edited["title"], "*" + title);
  keys("ctrl+z");
  auto undone = nextFocusLine(helper, mousepad, "focus.title");
  ASSERT_FALSE(undone.is_null());
  EXPECT_EQ(undone["title"], title);
  keys("ctrl+shift+w");
  auto first = nextFocusLine(helper, mousepad, "focus.window");
  ASSERT_FALSE(first.is_null());
  EXPECT_NE(first["title"], title);

  helper.request({{"cmd", "activate"}, {"pid", apps_.at("gtk3")}});
  EXPECT_FALSE(nextFocusLine(helper, apps_.at("gtk3"), "focus.app").is_null());
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", false}})["ok"], true);
  EXPECT_EQ(helper.finish(), 0);
}

// The helper reads an application's window list together with the windows
// it listed last time; a window opened or closed between two looks must
// still show up in both the window list and the front window.
TEST_F(Accessibility, WindowsOpenedAndClosedBetweenLooksAreSeen) {
  loadDesktopEnvironment();
  HelperProcess helper(linuxHelper());
  const pid_t mousepad = apps_.at("mousepad");
  ASSERT_EQ(bringToFront(helper, "mousepad")["pid"], mousepad);
  auto look = [&] {
    auto state = helper.request({{"cmd", "app-state"}, {"pid", mousepad}}, 30s);
    auto text = helper.request({{"cmd", "window-text"}, {"pid", mousepad}}, 30s);
    // A window just opening may not be readable yet; the next look decides.
    std::string title = text.value("title", std::string());
    return std::make_pair(state["windows"].size(), title);
  };
  // Looks until the windows number `count` and the front title passes
  // `fits`; the window manager activates a new window a moment later.
  auto settle = [&](size_t count, const std::function<bool(const std::string&)>& fits) {
    auto seen = look();
    for (int attempt = 0; attempt < 100 && !(seen.first == count && fits(seen.second)); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = look();
    }
    EXPECT_EQ(seen.first, count);
    EXPECT_TRUE(fits(seen.second)) << seen.second;
  };
  auto [before, firstTitle] = look();
  ASSERT_GE(before, 1u);
  ASSERT_FALSE(firstTitle.empty());

  keys("ctrl+shift+n");
  settle(before + 1, [&](const std::string& title) { return !title.empty() && title != firstTitle; });
  keys("ctrl+shift+w");
  settle(before, [&](const std::string& title) { return title == firstTitle; });
  EXPECT_EQ(helper.finish(), 0);
}

// Buttons' titles in the order the state lists them.
std::vector<std::string> buttonTitles(const Json& state) {
  std::vector<std::string> titles;
  for (const auto& element : state.value("elements", Json::array())) {
    if (element.value("role", "") == "AXButton") titles.push_back(element.value("title", ""));
  }
  return titles;
}

// GTK 3's children lists come from its cache where the cache holds them
// whole; a widget added or removed between walks is seen, in its place.
TEST_F(Accessibility, ChildrenAddedAndRemovedBetweenWalksAreSeenInOrder) {
  GtkTestWindow window("Children in order");
  HelperProcess helper(linuxHelper());
  Json state = awaitAppState(helper, window.pid());
  ASSERT_EQ(state["ok"], true) << state.dump().substr(0, 300);
  ASSERT_FALSE(buttonTitles(state).empty());
  EXPECT_EQ(buttonTitles(state).front(), "Count");
  const Json request = {{"cmd", "app-state"}, {"pid", window.pid()}};
  auto stateWhere = [&](const std::function<bool(const std::vector<std::string>&)>& wanted) {
    Json latest;
    for (int attempt = 0; attempt < 100; ++attempt) {
      latest = helper.request(request, 30s);
      if (latest["ok"] == true && wanted(buttonTitles(latest))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return latest;
  };
  auto has = [](const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  };

  window.send("add-first Fresh");
  ASSERT_TRUE(window.waitFor("added"));
  state = stateWhere([&](const auto& titles) { return has(titles, "Fresh"); });
  auto titles = buttonTitles(state);
  ASSERT_GE(titles.size(), 2u) << state.dump().substr(0, 300);
  EXPECT_EQ(titles[0], "Fresh");
  EXPECT_EQ(titles[1], "Count");
  Json fresh = find(state, {{"title", "Fresh"}});
  Json count = find(state, {{"title", "Count"}});
  EXPECT_EQ(fresh["parent"], count["parent"]);

  window.send("remove-first");
  ASSERT_TRUE(window.waitFor("removed"));
  state = stateWhere([&](const auto& titles) { return !has(titles, "Fresh"); });
  titles = buttonTitles(state);
  EXPECT_FALSE(has(titles, "Fresh"));
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "Count");
  EXPECT_EQ(helper.finish(), 0);
}

// Continues a stopped process however the test ends.
struct Stopped {
  explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
  ~Stopped() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

TEST_F(Accessibility, AStoppedApplicationCostsOneTimeOut) {
  // GTK 3 is called on its own connection, Qt 5 through the bus; the helper
  // may meet the stopped application before or after it first reached it.
  struct Case {
    const char* stopped;
    const char* other;
    bool metBefore;
  } cases[] = {{"qt5", "gtk3", true}, {"gtk3", "qt5", true}, {"gtk3", "qt5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stopped) + (c.metBefore ? ", met before" : ", first met stopped"));
    // A fresh helper's first read also opens its connections and lists the
    // applications; that start-up, timed on a healthy application by another
    // fresh helper, is allowed on top of the one time-out.
    std::chrono::nanoseconds startUp{0};
    if (!c.metBefore) {
      HelperProcess fresh(linuxHelper());
      auto began = Clock::now();
      EXPECT_EQ(fresh.request({{"cmd", "app-state"}, {"pid", apps_.at(c.other)}}, 30s)["ok"], true);
      startUp = Clock::now() - began;
      EXPECT_EQ(fresh.finish(), 0);
    }
    HelperProcess helper(linuxHelper());
    const Json request = {{"cmd", "app-state"}, {"pid", apps_.at(c.stopped)}};
    if (c.metBefore) {
      ASSERT_EQ(helper.request(request, 30s)["ok"], true);
    }
    {
      Stopped stopped(apps_.at(c.stopped));
      auto started = Clock::now();
      auto first = helper.request(request, 30s);
      auto firstTook = Clock::now() - started;
      EXPECT_EQ(first["ok"], false) << first;
      // The walk's reads each meet the one-second time-out only once.
      EXPECT_LT(firstTook, 4s + startUp) << std::chrono::duration_cast<std::chrono::milliseconds>(firstTook).count()
                                         << " ms, start-up "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(startUp).count()
                                         << " ms";
      started = Clock::now();
      auto again = helper.request(request, 30s);
      EXPECT_EQ(again["ok"], false);
      EXPECT_LT(Clock::now() - started, 900ms) << "a second read waited for the stopped application again";
      // Other applications answer meanwhile.
      EXPECT_EQ(helper.request({{"cmd", "app-state"}, {"pid", apps_.at(c.other)}}, 30s)["ok"], true);
    }
    // Once continued, it answers again.
    Json state;
    for (int attempt = 0; attempt < 100; ++attempt) {
      state = helper.request(request, 30s);
      if (state["ok"] == true) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state["ok"], true) << state;
    EXPECT_EQ(helper.finish(), 0);
  }
}

}  // namespace
}  // namespace orvik::test
