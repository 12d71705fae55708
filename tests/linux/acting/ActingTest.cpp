// The commands that act on applications, through the binary on the real
// desktop: accessibility first, injected input where it must be.
// Before the X11 headers, whose None macro would clash with its names.
#include "platform/linux/atspi/AtspiAccessibility.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "testlib/GtkTestWindow.h"
#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

// Virtual key codes of a PC keyboard's positions.
constexpr int kKeyK = 40;

// Polls `read` until it gives `want`; the last value read.
Json pollFor(const std::function<Json()>& read, const Json& want, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Json got = read();
  while (got != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = read();
  }
  return got;
}

// This process's own view of the desktop: the pointer and the keys held.
class DesktopView {
 public:
  DesktopView() {
    loadDesktopEnvironment();
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display");
  }
  ~DesktopView() { XCloseDisplay(display_); }
  std::pair<int, int> pointer() {
    Window root, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }
  void movePointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
  int keycodeOf(KeySym symbol) { return XKeysymToKeycode(display_, symbol); }
  // Presses (+) and releases (-) keys through XTEST, sent at once.
  void keys(std::initializer_list<std::pair<char, KeySym>> strokes) {
    for (auto [change, symbol] : strokes) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), change == '+', CurrentTime);
    }
    XFlush(display_);
  }
  // Key codes down, and the buttons held.
  std::vector<int> held() {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    std::vector<int> down;
    for (int code = 8; code < 256; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) down.push_back(code);
    }
    Window root, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    if (mask & (Button1Mask | Button2Mask | Button3Mask)) down.push_back(-1);
    return down;
  }

 private:
  Display* display_ = nullptr;
};

int run(const std::string& command) { return std::system(command.c_str()); }

// One GTK test window for the pointer and value cases.
class Acting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = new GtkTestWindow("Acting on this window"); }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    view_ = std::make_unique<DesktopView>();
    helper_ = std::make_unique<HelperProcess>(linuxHelper());
    state_ = awaitAppState(*helper_, pid());
    ASSERT_EQ(state_["ok"], true) << state_.dump().substr(0, 300);
  }
  static pid_t pid() { return window_->pid(); }
  // The id of the first element of the latest state with this role (and title).
  int64_t element(const std::string& role, const std::string& title = "") {
    for (const auto& e : state_["elements"]) {
      if (e.value("role", "") == role && (title.empty() || e.value("title", "") == title)) return e["id"];
    }
    ADD_FAILURE() << "no " << role << " " << title;
    return -1;
  }
  Json act(Json request) {
    request["pid"] = pid();
    return helper_->request(request);
  }
  Json aimed(Json request, int64_t id) {
    request["snapshot"] = state_["snapshot"];
    request["element"] = id;
    return act(request);
  }
  // Reads the state again (its snapshot replaces the one aims use).
  Json valueOf(int64_t id) {
    state_ = helper_->request({{"cmd", "app-state"}, {"pid", pid()}});
    for (const auto& e : state_.value("elements", Json::array())) {
      if (e["id"] == id) return e.value("value", Json());
    }
    return nullptr;
  }

  static GtkTestWindow* window_;
  std::unique_ptr<DesktopView> view_;
  std::unique_ptr<HelperProcess> helper_;
  Json state_;
};
GtkTestWindow* Acting::window_ = nullptr;

TEST_F(Acting, ClicksPressThroughAccessibilityOrFallBackToInjectedButtons) {
  view_->movePointer(7, 9);
  int64_t button = element("AXButton", "Count");
  struct Case {
    Json request;
    std::string via;
    std::vector<std::string> lines;  // what the window reports, in order
  };
  // The canvas is the window scaled; the button is at the top, the click
  // area (a label, nothing to press) below it.
  auto centre = [&](const std::string& role, const std::string& title) {
    for (const auto& e : state_["elements"]) {
      if (e.value("role", "") == role && (title.empty() || e.value("title", e.value("value", "")) == title)) {
        return std::make_pair(e["frame"]["x"].get<int>() + e["frame"]["width"].get<int>() / 2,
                              e["frame"]["y"].get<int>() + e["frame"]["height"].get<int>() / 2);
      }
    }
    return std::make_pair(-1, -1);
  };
  auto [bx, by] = centre("AXButton", "Count");
  auto [ax, ay] = centre("AXStaticText", "Click area");
  ASSERT_GE(ax, 0);
  const Case cases[] = {
      {{{"cmd", "app-click"}, {"snapshot", state_["snapshot"]}, {"element", button}}, "ax_press", {"count"}},
      {{{"cmd", "app-click"}, {"x", bx}, {"y", by}}, "ax_press", {"count"}},
      {{{"cmd", "app-click"}, {"x", bx}, {"y", by}, {"clicks", 2}}, "events", {"count", "count"}},
      {{{"cmd", "app-click"}, {"x", ax}, {"y", ay}}, "events", {"press 1 1"}},
      {{{"cmd", "app-click"}, {"x", ax}, {"y", ay}, {"button", "right"}}, "events", {"press 3 1"}},
      {{{"cmd", "app-click"}, {"x", ax}, {"y", ay}, {"clicks", 2}}, "events", {"press 1 1", "press 1 2"}},
      {{{"cmd", "app-action"}, {"snapshot", state_["snapshot"]}, {"element", button}, {"action", "AXPress"}},
       "ax",
       {"count"}},
  };
  for (const auto& c : cases) {
    auto reply = act(c.request);
    EXPECT_EQ(reply, Json({{"ok", true}, {"via", c.via}})) << c.request;
    for (const auto& line : c.lines) EXPECT_TRUE(window_->waitFor(line)) << c.request << " did not give " << line;
    EXPECT_EQ(view_->pointer(), std::make_pair(7, 9)) << "pointer not put back after " << c.request;
  }
  EXPECT_EQ(act({{"cmd", "app-action"}, {"snapshot", state_["snapshot"]}, {"element", button}, {"action", "AXNoSuch"}}),
            Json({{"ok", false}, {"error", "action_unsupported"}}));
}

TEST_F(Acting, DragAndScrollMoveTheWidgets) {
  view_->movePointer(3, 4);
  auto slider = state_["elements"][static_cast<size_t>(element("AXSlider"))]["frame"];
  int y = slider["y"].get<int>() + slider["height"].get<int>() / 2;
  int left = slider["x"].get<int>() + 4, right = slider["x"].get<int>() + slider["width"].get<int>() * 3 / 4;
  EXPECT_EQ(act({{"cmd", "app-drag"}, {"from", {{"x", left}, {"y", y}}}, {"to", {{"x", right}, {"y", y}}}}),
            Json({{"ok", true}, {"via", "events"}}));
  std::optional<std::string> scale;
  for (auto line = window_->waitFor("scale"); line; line = window_->waitFor("scale", 300ms)) scale = line;
  ASSERT_TRUE(scale) << "the scale did not move";
  EXPECT_GT(std::stoi(scale->substr(6)), 50) << *scale;
  EXPECT_EQ(view_->pointer(), std::make_pair(3, 4));

  auto list = state_["elements"][static_cast<size_t>(element("AXList"))]["frame"];
  Json inList{{"x", list["x"].get<int>() + 20}, {"y", list["y"].get<int>() + 20}};
  for (const char* direction : {"down", "up"}) {
    auto reply = act({{"cmd", "app-scroll"}, {"x", inList["x"]}, {"y", inList["y"]}, {"direction", direction}, {"amount", 5}});
    EXPECT_EQ(reply["ok"], true) << reply;
    auto line = window_->waitFor("scrolled");
    ASSERT_TRUE(line) << "the list did not scroll " << direction;
    EXPECT_EQ(*line == "scrolled 0", std::string(direction) == "up") << *line;
  }
}

TEST_F(Acting, ValuesAreSetAndReadBack) {
  int64_t entry = element("AXTextField"), spin = element("AXIncrementor");
  struct Case {
    int64_t element;
    Json value;
  };
  for (const auto& c : {Case{entry, "Set through accessibility"}, Case{entry, ""}, Case{spin, 42}, Case{spin, 7}}) {
    EXPECT_EQ(aimed({{"cmd", "app-set-value"}, {"value", c.value}}, c.element), Json({{"ok", true}, {"via", "ax"}}));
    EXPECT_EQ(valueOf(c.element), c.value.is_string() && c.value == "" ? Json() : c.value);
  }
  // A key goes to the focused field: Return activates the entry.
  EXPECT_EQ(aimed({{"cmd", "app-set-value"}, {"value", "go"}}, entry)["ok"], true);
  EXPECT_EQ(aimed({{"cmd", "app-click"}}, entry), Json({{"ok", true}, {"via", "ax_focus"}}));
  EXPECT_EQ(act({{"cmd", "app-key"}, {"key", "return"}}), Json({{"ok", true}, {"via", "events"}}));
  EXPECT_EQ(window_->waitFor("activate"), "activate go");
}

// Mousepad and the GTK 4 widget factory, as the desktop started them.
class ActingOnApplications : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = desktopApps();
    view_ = std::make_unique<DesktopView>();
    helper_ = std::make_unique<HelperProcess>(linuxHelper());
  }
  // Runs `request` aimed at the first element of a fresh state of `app`
  // whose `key` is `value` (every app-state replaces the snapshot).
  Json atElement(const std::string& app, const std::string& key, const Json& value, Json request) {
    auto state = awaitAppState(*helper_, apps_.at(app));
    auto element = findElement(state, key, value);
    if (element.is_null()) return {{"ok", false}, {"error", "test: no element"}, {"state", state}};
    request["pid"] = apps_.at(app);
    request["snapshot"] = state["snapshot"];
    request["element"] = element["id"];
    return helper_->request(request);
  }
  Json valueAt(const std::string& app, const std::string& key, const Json& value) {
    auto state = helper_->request({{"cmd", "app-state"}, {"pid", apps_.at(app)}});
    auto element = findElement(state, key, value);
    return element.is_null() ? Json() : element.value("value", Json(""));
  }
  void setText(const std::string& text) {
    auto reply = atElement("mousepad", "role", "AXTextArea", {{"cmd", "app-set-value"}, {"value", text}});
    ASSERT_EQ(reply["ok"], true) << reply.dump().substr(0, 300);
  }
  // Mousepad's text area, emptied and focused.
  void focusMousepad() {
    setText("");
    auto reply = atElement("mousepad", "role", "AXTextArea", {{"cmd", "app-click"}});
    ASSERT_EQ(reply, Json({{"ok", true}, {"via", "ax_focus"}}));
  }
  Json mousepadText() { return valueAt("mousepad", "role", "AXTextArea"); }
  // Mousepad's caret or selection as [location, length], read by this
  // process (keys land asynchronously: their effect is awaited here).
  Json mousepadRange() {
    if (!ax_) {
      loadDesktopEnvironment();
      std::string error;
      ax_ = atspi::AtspiAccessibility::open({}, error);
      if (!ax_) return error;
    }
    if (!textArea_) {
      textArea_ = findAccessible(*ax_, apps_.at("mousepad"), "AXRole", platform::AXValue("AXTextArea"));
      if (!textArea_) return "no text area";
    }
    platform::AXValue range;
    if (ax_->copyAttributeValue(*textArea_, "AXSelectedTextRange", range) != 0) return nullptr;
    const auto* r = range.get<platform::AXRange>();
    return r ? Json::array({r->location, r->length}) : Json();
  }
  Json key(const std::string& combo) {
    return helper_->request({{"cmd", "app-key"}, {"pid", apps_.at("mousepad")}, {"key", combo}});
  }

  std::map<std::string, pid_t> apps_;
  std::unique_ptr<DesktopView> view_;
  std::unique_ptr<HelperProcess> helper_;
  std::shared_ptr<atspi::AtspiAccessibility> ax_;
  std::optional<platform::AXElement> textArea_;
};

TEST_F(ActingOnApplications, TypingGoesInAndReadsBack) {
  const std::string texts[] = {"Grüße aus Köln", "ça coûte 5 € @ 10 | ~ {x}", "ñ ø å æ ß"};
  struct Field {
    std::string app, key;
    Json value;
  };
  const Field fields[] = {{"mousepad", "role", "AXTextArea"}, {"gtk4", "placeholder", "Click icon to change mode"}};
  for (const auto& field : fields) {
    for (const auto& text : texts) {
      ASSERT_EQ(atElement(field.app, field.key, field.value, {{"cmd", "app-set-value"}, {"value", ""}})["ok"], true);
      auto typed = atElement(field.app, field.key, field.value, {{"cmd", "app-type"}, {"text", text}});
      EXPECT_EQ(typed, Json({{"ok", true}, {"via", "ax"}})) << field.app;
      EXPECT_EQ(valueAt(field.app, field.key, field.value), text) << field.app;
    }
    atElement(field.app, field.key, field.value, {{"cmd", "app-set-value"}, {"value", ""}});
  }
}

TEST_F(ActingOnApplications, KeysEditMousepadsText) {
  pid_t mousepad = apps_.at("mousepad");
  focusMousepad();
  setText("abc");
  struct Step {
    std::string key;   // posted with app-key
    Json range;        // the caret or selection once the key has landed
    std::string type;  // then typed at the caret (replacing the selection)
    std::string text;  // what mousepad then holds
  };
  const Step steps[] = {
      {"ctrl+a", {0, 3}, "X", "X"},       {"left", {0, 0}, "Y", "YX"}, {"return", {2, 0}, "", "Y\nX"},
      {"up", {0, 0}, "0", "0Y\nX"},        {"cmd+a", {0, 4}, "Z", "Z"}, {"end", {1, 0}, "!", "Z!"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(key(step.key), Json({{"ok", true}, {"via", "events"}})) << step.key;
    // The key has reached mousepad once the caret or selection shows it;
    // typing before then would go where the caret was.
    EXPECT_EQ(pollFor([&] { return mousepadRange(); }, step.range), step.range) << step.key;
    if (!step.type.empty()) {
      auto typed = helper_->request({{"cmd", "app-type"}, {"pid", mousepad}, {"text", step.type}});
      EXPECT_EQ(typed["ok"], true) << step.key << " " << typed;
    }
    EXPECT_EQ(pollFor([&] { return mousepadText(); }, step.text), step.text) << step.key;
  }
  setText("");
}

TEST_F(ActingOnApplications, CaptureTargetsTakeInsertionPasteAndSelectionReading) {
  pid_t mousepad = apps_.at("mousepad");
  ASSERT_EQ(bringToFront(*helper_, mousepad)["pid"], mousepad);
  focusMousepad();
  setText("hello world");
  // Select all and copy: the clipboard holds the text for the paste below.
  ASSERT_EQ(key("ctrl+a")["ok"], true);
  ASSERT_EQ(key("cmd+c")["ok"], true);

  auto captured = helper_->request({{"cmd", "capture"}});
  ASSERT_EQ(captured.value("selection", ""), "hello world") << captured.dump().substr(0, 400);
  ASSERT_TRUE(captured["selection_target"].is_string());
  EXPECT_EQ(helper_->request({{"cmd", "capture-selection"}, {"target", captured["selection_target"]}}),
            Json({{"ok", true}, {"selection", "hello world"}}));

  ASSERT_EQ(key("end")["ok"], true);
  ASSERT_EQ(pollFor([&] { return helper_->request({{"cmd", "capture"}}).contains("target"); }, true), true);
  captured = helper_->request({{"cmd", "capture"}});
  ASSERT_TRUE(captured["target"].is_string()) << captured.dump().substr(0, 400);
  EXPECT_EQ(helper_->request({{"cmd", "insert-text"}, {"target", captured["target"]}, {"text", " inserted"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(mousepadText(), "hello world inserted");

  // The user types: the token no longer holds, nothing is inserted.
  captured = helper_->request({{"cmd", "capture"}});
  ASSERT_TRUE(captured["target"].is_string());
  ASSERT_EQ(run("xdotool key z"), 0);
  EXPECT_EQ(pollFor([&] { return mousepadText(); }, "hello world insertedz"), "hello world insertedz");
  EXPECT_EQ(helper_->request({{"cmd", "insert-text"}, {"target", captured["target"]}, {"text", "never"}}),
            Json({{"ok", false}, {"error", "target_changed"}}));
  EXPECT_EQ(helper_->request({{"cmd", "paste"}, {"target", captured["target"]}}),
            Json({{"ok", false}, {"error", "target_changed"}}));
  EXPECT_EQ(mousepadText(), "hello world insertedz");

  captured = helper_->request({{"cmd", "capture"}});
  ASSERT_TRUE(captured["target"].is_string());
  EXPECT_EQ(helper_->request({{"cmd", "paste"}, {"target", captured["target"]}}), Json({{"ok", true}}));
  EXPECT_EQ(pollFor([&] { return mousepadText(); }, "hello world insertedzhello world"),
            "hello world insertedzhello world");
  setText("");
}

TEST_F(ActingOnApplications, AnArmedChordIsSwallowedAndOtherKeysPass) {
  pid_t mousepad = apps_.at("mousepad");
  ASSERT_EQ(bringToFront(*helper_, mousepad)["pid"], mousepad);
  focusMousepad();
  ASSERT_EQ(helper_->request({{"cmd", "keys"}, {"compose", {{"modifiers", {"shift"}}, {"keycode", kKeyK}}}}),
            Json({{"ok", true}}));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(run("xdotool key shift+k"), 0);
    auto down = helper_->nextEvent(5s);
    auto up = helper_->nextEvent(5s);
    EXPECT_EQ(down["event"], "compose.down") << down;
    EXPECT_EQ(up["event"], "compose.up") << up;
    EXPECT_EQ(up["clean"], true) << up;
  }
  ASSERT_EQ(run("xdotool key k m"), 0);
  EXPECT_EQ(pollFor([&] { return mousepadText(); }, "km"), "km") << "the chord reached mousepad, or other keys did not";
  EXPECT_TRUE(helper_->takeEvents().empty());
  setText("");
}

// Each press follows the line of the one before at once, as a user's
// script would: the lines come however the key tap's reading and the
// injection interleave.
TEST_F(ActingOnApplications, ChordsPressedAsFastAsTheirLinesComeAreAllReported) {
  ASSERT_EQ(helper_->request({{"cmd", "keys"}, {"compose", {{"modifiers", {"shift"}}, {"keycode", kKeyK}}}}),
            Json({{"ok", true}}));
  auto next = [&] {
    try {
      return helper_->nextEvent(2s).value("event", "");
    } catch (const std::exception&) {
      return std::string("nothing");
    }
  };
  for (int round = 0; round < 1000; ++round) {
    view_->keys({{'+', XK_Shift_L}, {'+', XK_k}});
    ASSERT_EQ(next(), "compose.down") << "round " << round;
    view_->keys({{'-', XK_k}, {'-', XK_Shift_L}});
    ASSERT_EQ(next(), "compose.up") << "round " << round;
  }
}

TEST_F(ActingOnApplications, AKilledHelperLeavesNoKeyOrButtonHeld) {
  pid_t mousepad = apps_.at("mousepad");
  focusMousepad();
  // Keystrokes with modifiers and drags, one after the other; the helper is
  // killed while they go on.
  for (int i = 0; i < 100; ++i) {
    helper_->send(Json({{"cmd", "app-key"}, {"pid", mousepad}, {"key", "ctrl+shift+end"}}).dump());
    helper_->send(Json({{"cmd", "app-drag"}, {"pid", mousepad}, {"from", {{"x", 400}, {"y", 300}}},
                        {"to", {{"x", 500}, {"y", 400}}}}).dump());
  }
  for (int i = 0; i < 15; ++i) helper_->reply();
  // Killed as soon as a modifier of the keystroke is seen down.
  const std::vector<int> modifiers{view_->keycodeOf(XK_Control_L), view_->keycodeOf(XK_Shift_L)};
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool modifierHeld = false;
  while (!modifierHeld && std::chrono::steady_clock::now() < deadline) {
    auto held = view_->held();
    modifierHeld = std::find_first_of(held.begin(), held.end(), modifiers.begin(), modifiers.end()) != held.end();
  }
  ::kill(helper_->pid(), SIGKILL);
  EXPECT_EQ(helper_->wait(), 128 + SIGKILL);
  EXPECT_TRUE(modifierHeld) << "no keystroke held a modifier";
  EXPECT_EQ(pollFor([&] { return Json(view_->held()); }, Json::array(), 3s), Json::array());
}

}  // namespace
}  // namespace orvik::test
