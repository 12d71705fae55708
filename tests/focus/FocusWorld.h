/*
 * Shared fixture for focus tests built on SimDesktopTest, holding the desktop as editable JSON in
 * world_. A test may change world_ after SetUp, and start then loads it with the chosen frontmost
 * pid. remember resolves an app's front window and passes it to Target::remember, with the tab URL
 * only for the browser (pid 20). set and value change and read element attributes over the control
 * channel.
 */
#pragma once
// The desktop the focus tests share: an editor with a focused text field, a
// second application, and a browser whose page is focused.
#include "helper/focus/Target.h"
#include "testlib/SimDesktopTest.h"

namespace orvik::testing {

class FocusWorld : public SimDesktopTest {
 public:
  void SetUp() override {
    SimDesktopTest::SetUp();
    // Target keeps its captured state across tests, so it is cleared before each one.
    Target::captured().reset();
    world_ = nlohmann::json::parse(R"({
      "apps": [
        {"pid": 10, "name": "Editor", "bundle_id": "com.example.editor",
         "windows": [{"name": "ew", "title": "Draft", "frame": [0, 0, 700, 500], "children": [
           {"name": "field", "role": "AXTextArea", "value": "Hello world", "focused": true,
            "settable": ["AXSelectedText"],
            "attributes": {"AXSelectedTextRange": {"range": [11, 0]}}},
           {"name": "other-field", "role": "AXTextField", "value": "", "settable": ["AXSelectedText"],
            "attributes": {"AXSelectedTextRange": {"range": [0, 0]}}},
           {"name": "deaf", "role": "AXTextField", "value": "fixed", "settable": ["AXSelectedText"],
            "attributes": {"AXSelectedTextRange": {"range": [5, 0]}}},
           {"name": "password", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "",
            "settable": ["AXSelectedText"], "attributes": {"AXSelectedTextRange": {"range": [0, 0]}}}]}]},
        {"pid": 11, "name": "Other", "windows": [{"title": "Elsewhere", "frame": [0, 0, 300, 200]}]},
        {"pid": 20, "name": "Chrome", "bundle_id": "com.google.Chrome", "bundle_path": "/A/FocusChrome.app",
         "windows": [{"name": "cw", "title": "Mail", "frame": [0, 0, 800, 600], "children": [
           {"name": "web", "role": "AXWebArea", "url": "https://mail.example.com/inbox", "children": [
             {"name": "page", "role": "AXGroup", "focused": true}]}]}]}
      ],
      "frontmost": 10
    })");
  }
  void start(pid_t front = 10) {
    // This overwrites whatever frontmost world_ held, so the pid passed here always decides the
    // front application.
    world_["frontmost"] = front;
    load(world_.dump());
  }
  // Remembers the frontmost application's focused field, as a capture does.
  std::optional<std::string> remember(pid_t pid = 10) {
    auto window = FrontWindow::of(pid);
    bool browser = pid == 20;
    // Only pid 20 counts as a browser, and only then is the window's tab URL looked up.
    return Target::remember(pid, window, browser ? window.tabURL() : std::nullopt, browser);
  }
  nlohmann::json set(const std::string& element, const std::string& attribute, nlohmann::json value) {
    return control({{"cmd", "set-attribute"}, {"element", element}, {"attribute", attribute}, {"value", value}});
  }
  std::string value(const std::string& element) {
    // The element's AXValue, as reported over the control channel.
    return control({{"cmd", "read-attribute"}, {"element", element}, {"attribute", "AXValue"}})["value"];
  }

  nlohmann::json world_;
};

}  // namespace orvik::testing
