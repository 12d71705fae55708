#include "helper/input/AppInput.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "helper/apps/AXRead.h"
#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppTarget.h"
#include "helper/apps/AppWindow.h"
#include "helper/focus/Typing.h"
#include "helper/input/AppPointer.h"
#include "helper/protocol/Refusal.h"
#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Platform.h"
#include "support/Text.h"

namespace orvik::AppInput {
namespace {

platform::Accessibility& ax() { return platform::get<platform::Accessibility>(); }

bool settable(const platform::AXElement& element, const char* attribute) {
  bool yes = false;
  return ax().isAttributeSettable(element, attribute, yes) == platform::ax::kSuccess && yes;
}

bool isSecure(const platform::AXElement& element) {
  return AXRead::string(element, "AXSubrole") == "AXSecureTextField";
}

Json via(const char* how) { return {{"ok", true}, {"via", how}}; }

platform::AXElement aimedElement(pid_t pid, const Aim& aim) {
  if (aim.kind != Aim::Kind::Element) throw Refusal{"bad_request"};
  return AppSnapshots::element(pid, aim.snapshot, aim.id);
}

}  // namespace

std::optional<platform::AXElement> hit(pid_t pid, platform::Point point) {
  AXRead::setGlobalMessagingTimeout();
  platform::AXElement found;
  if (ax().elementAtPosition(ax().application(pid), static_cast<float>(point.x), static_cast<float>(point.y), found) !=
      platform::ax::kSuccess) {
    return std::nullopt;
  }
  pid_t owner = 0;
  if (ax().pidOf(found, owner) != platform::ax::kSuccess || owner != pid) return std::nullopt;
  return found;
}

std::vector<platform::AXElement> lineage(const platform::AXElement& element) {
  std::vector<platform::AXElement> chain{element};
  while (chain.size() < kLineageLength) {
    auto parent = AXRead::element(chain.back(), "AXParent");
    if (!parent) break;
    auto role = AXRead::string(*parent, "AXRole");
    if (!role || *role == "AXWindow") break;
    chain.push_back(*parent);
  }
  return chain;
}

std::optional<std::pair<platform::AXElement, std::string>> accessibilityClick(const platform::AXElement& element,
                                                                              MouseButton button) {
  if (button == MouseButton::Right) {
    if (AXRead::offers(element, "AXShowMenu") && ax().performAction(element, "AXShowMenu") == platform::ax::kSuccess) {
      return std::make_pair(element, std::string("ax_menu"));
    }
    return std::nullopt;
  }
  if (button == MouseButton::Middle) return std::nullopt;
  // A field with a settable value is focused, never its container pressed.
  auto candidates = settable(element, "AXValue") ? std::vector<platform::AXElement>{element} : lineage(element);
  for (const auto& candidate : candidates) {
    if (!AXRead::offers(candidate, "AXPress")) continue;
    if (ax().performAction(candidate, "AXPress") == platform::ax::kSuccess) {
      return std::make_pair(candidate, std::string("ax_press"));
    }
    break;
  }
  if (settable(element, "AXFocused") &&
      ax().setAttributeValue(element, "AXFocused", platform::AXValue(true)) == platform::ax::kSuccess) {
    return std::make_pair(element, std::string("ax_focus"));
  }
  return std::nullopt;
}

Json click(ClickMemory& clicks, pid_t pid, std::optional<int64_t> windowNumber, const Aim& aim, MouseButton button, int64_t count) {
  AppTarget::checked(pid);
  std::optional<AppWindow> window;
  std::optional<platform::Point> point;
  std::optional<platform::AXElement> element;
  if (aim.kind == Aim::Kind::Point) {
    window = AppWindow::resolve(pid, windowNumber);
    point = window->point(aim.x, aim.y);
    if (!point) throw Refusal{"outside_window"};
    element = hit(pid, *point);
  } else {
    element = AppSnapshots::element(pid, aim.snapshot, aim.id);
  }
  if (count == 1 && element) {
    if (auto done = accessibilityClick(*element, button)) {
      clicks.remember(pid, done->first);
      return via(done->second.c_str());
    }
  }
  if (!window) window = AppWindow::resolve(pid, windowNumber);
  if (!point) point = AppPointer::place(aim, element, *window);
  auto kinds = eventsOf(button);
  clicks.posted(pid);
  for (int64_t i = 1; i <= count; ++i) {
    AppPointer::postMouse(pid, *window, kinds.down, *point, kinds.number, i);
    AppPointer::postMouse(pid, *window, kinds.up, *point, kinds.number, i);
  }
  if (element) clicks.remember(pid, *element);
  return via("events");
}

Json key(ClickMemory& clicks, pid_t pid, const KeyCombo& combo) {
  AppTarget::checked(pid);
  clicks.posted(pid);
  auto& events = platform::get<platform::Events>();
  for (bool down : {true, false}) {
    auto event = events.keyboardEvent(AppPointer::source, combo.keyCode, down);
    if (!event) throw Refusal{"input_failed"};
    event->flags = combo.flags;
    events.postToPid(pid, *event);
  }
  return via("events");
}

Json type(const ClickMemory& clicks, pid_t pid, const std::string& text, const std::optional<Aim>& aim) {
  AppTarget::checked(pid);
  std::optional<platform::AXElement> target;
  if (aim && aim->kind == Aim::Kind::Element) {
    target = AppSnapshots::element(pid, aim->snapshot, aim->id);
  } else {
    if (auto clicked = clicks.selected(pid)) {
      platform::AXValue role;
      if (ax().copyAttributeValue(*clicked, "AXRole", role) == platform::ax::kSuccess) target = clicked;
    }
    if (!target) {
      AXRead::setGlobalMessagingTimeout();
      target = AXRead::element(ax().application(pid), "AXFocusedUIElement");
    }
    // Our own input may just have activated the application: its toolkit
    // shows the focus a moment after the window manager does.
    if (!target && clicks.postedWithin(pid, kFocusSettlesWithin)) {
      auto deadline = std::chrono::steady_clock::now() + kFocusSettleWait;
      while (!target && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFocusSettlePoll);
        target = AXRead::element(ax().application(pid), "AXFocusedUIElement");
      }
    }
  }
  if (!target) throw Refusal{"no_focused_field"};
  if (isSecure(*target)) throw Refusal{"secure_field"};
  Typing::insertInto(text, *target);
  return via("ax");
}

Json setValue(pid_t pid, const Aim& aim, const Value& value) {
  AppTarget::checked(pid);
  auto element = aimedElement(pid, aim);
  if (isSecure(element)) throw Refusal{"secure_field"};
  if (!settable(element, "AXValue")) throw Refusal{"not_settable"};
  platform::AXValue written = std::holds_alternative<std::string>(value) ? platform::AXValue(std::get<std::string>(value))
                                                                          : platform::AXValue(std::get<double>(value));
  if (ax().setAttributeValue(element, "AXValue", written) != platform::ax::kSuccess) throw Refusal{"not_settable"};
  platform::AXValue back;
  bool confirmed = false;
  if (ax().copyAttributeValue(element, "AXValue", back) == platform::ax::kSuccess) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      const auto* read = back.get<std::string>();
      confirmed = read && support::canonicallyEqual(*read, *text);
    } else {
      double wanted = std::get<double>(value);
      if (const auto* i = back.get<int64_t>()) confirmed = static_cast<double>(*i) == wanted;
      if (const auto* d = back.get<double>()) confirmed = *d == wanted;
    }
  }
  if (!confirmed) throw Refusal{"not_confirmed"};
  return via("ax");
}

Json action(ClickMemory& clicks, pid_t pid, const Aim& aim, const std::string& name) {
  AppTarget::checked(pid);
  auto element = aimedElement(pid, aim);
  if (!AXRead::offers(element, name)) throw Refusal{"action_unsupported"};
  if (ax().performAction(element, name) != platform::ax::kSuccess) throw Refusal{"action_failed"};
  if (name == "AXPress") clicks.remember(pid, element);
  return via("ax");
}

}  // namespace orvik::AppInput
