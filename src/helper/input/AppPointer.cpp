#include "helper/input/AppPointer.h"

#include <algorithm>

#include "helper/apps/AXRead.h"
#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppTarget.h"
#include "helper/input/AppInput.h"
#include "helper/protocol/Refusal.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"

namespace orvik::AppPointer {
namespace {

platform::Accessibility& ax() { return platform::get<platform::Accessibility>(); }
platform::Events& events() { return platform::get<platform::Events>(); }

void addWindowFields(platform::Event& event, const AppWindow& window) {
  event.fields[platform::event_field::kWindowUnderPointer] = window.number;
  event.fields[platform::event_field::kWindowUnderPointerThatCanHandle] = window.number;
}

std::optional<platform::AXElement> aimedElement(pid_t pid, const Aim& aim) {
  if (aim.kind != Aim::Kind::Element) return std::nullopt;
  return AppSnapshots::element(pid, aim.snapshot, aim.id);
}

Json viaEvents() { return {{"ok", true}, {"via", "events"}}; }

std::optional<double> numberOf(const platform::AXValue& value) {
  if (const auto* i = value.get<int64_t>()) return static_cast<double>(*i);
  if (const auto* d = value.get<double>()) return *d;
  return std::nullopt;
}

}  // namespace

platform::Point place(const Aim& aim, const std::optional<platform::AXElement>& element, const AppWindow& window) {
  if (aim.kind == Aim::Kind::Point) {
    auto p = window.point(aim.x, aim.y);
    if (!p) throw Refusal{"outside_window"};
    return *p;
  }
  auto frame = element ? AXRead::frame(*element) : std::nullopt;
  if (!frame) throw Refusal{"element_offscreen"};
  platform::Point centre{frame->x + frame->width / 2, frame->y + frame->height / 2};
  if (!window.frame.contains(centre)) throw Refusal{"element_offscreen"};
  return centre;
}

void postMouse(pid_t pid, const AppWindow& window, uint32_t type, platform::Point at, uint32_t button, int64_t clickState) {
  auto event = events().mouseEvent(source, type, at, button);
  if (!event) return;
  event->fields[platform::event_field::kMouseClickState] = clickState;
  addWindowFields(*event, window);
  events().postToPid(pid, *event);
}

Json drag(pid_t pid, std::optional<int64_t> windowNumber, const Aim& from, const Aim& to, MouseButton button) {
  AppTarget::checked(pid);
  AppWindow window = AppWindow::resolve(pid, windowNumber);
  platform::Point p0 = place(from, aimedElement(pid, from), window);
  platform::Point p1 = place(to, aimedElement(pid, to), window);
  auto kinds = eventsOf(button);
  postMouse(pid, window, kinds.down, p0, kinds.number, 1);
  for (int i = 1; i <= kDragSteps; ++i) {
    double t = static_cast<double>(i) / kDragSteps;
    postMouse(pid, window, kinds.dragged, {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t}, kinds.number, 1);
  }
  postMouse(pid, window, kinds.up, p1, kinds.number, 1);
  return viaEvents();
}

Json move(pid_t pid, std::optional<int64_t> windowNumber, const Aim& aim) {
  AppTarget::checked(pid);
  AppWindow window = AppWindow::resolve(pid, windowNumber);
  platform::Point p = place(aim, aimedElement(pid, aim), window);
  postMouse(pid, window, platform::event_type::kMouseMoved, p, 0, 0);
  return viaEvents();
}

Json scroll(pid_t pid, std::optional<int64_t> windowNumber, const Aim& aim, ScrollDirection direction, int64_t amount) {
  AppTarget::checked(pid);
  AppWindow window = AppWindow::resolve(pid, windowNumber);
  auto element = aimedElement(pid, aim);
  platform::Point p = place(aim, element, window);
  auto target = element ? element : AppInput::hit(pid, p);
  if (target) {
    if (auto area = scrollArea(*target); area && (moveBar(*area, direction, amount) || page(*area, direction, amount))) {
      return {{"ok", true}, {"via", "ax"}};
    }
  }
  auto lines = static_cast<int32_t>(amount * kLinesPerUnit);
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  if (isVertical(direction)) {
    wheel1 = direction == ScrollDirection::Up ? lines : -lines;
  } else {
    wheel2 = direction == ScrollDirection::Left ? lines : -lines;
  }
  auto event = events().scrollWheelEvent(source, platform::ScrollUnit::Line, 2, wheel1, wheel2);
  if (!event) throw Refusal{"input_failed"};
  event->location = p;
  addWindowFields(*event, window);
  events().postToPid(pid, *event);
  return viaEvents();
}

std::optional<platform::AXElement> scrollArea(const platform::AXElement& around) {
  std::optional<platform::AXElement> current = around;
  for (int looked = 0; current && looked < kScrollAreaSearch; ++looked) {
    if (AXRead::string(*current, "AXRole") == "AXScrollArea") return current;
    current = AXRead::element(*current, "AXParent");
  }
  return std::nullopt;
}

bool moveBar(const platform::AXElement& area, ScrollDirection direction, int64_t amount) {
  auto bar = AXRead::element(area, isVertical(direction) ? "AXVerticalScrollBar" : "AXHorizontalScrollBar");
  if (!bar) return false;
  bool settable = false;
  if (ax().isAttributeSettable(*bar, "AXValue", settable) != platform::ax::kSuccess || !settable) return false;
  platform::AXValue current;
  if (ax().copyAttributeValue(*bar, "AXValue", current) != platform::ax::kSuccess) return false;
  auto v = numberOf(current);
  if (!v) return false;
  auto visible = AXRead::frame(area);
  auto contents = AXRead::elements(area, "AXContents");
  auto content = contents.empty() ? std::nullopt : AXRead::frame(contents.front());
  if (!visible || !content) return false;
  double extent = isVertical(direction) ? content->height : content->width;
  double view = isVertical(direction) ? visible->height : visible->width;
  if (extent - view <= 0) return true;
  double step = static_cast<double>(amount) * (view * 0.1) / (extent - view);
  double moved = std::clamp(isForward(direction) ? *v + step : *v - step, 0.0, 1.0);
  return ax().setAttributeValue(*bar, "AXValue", platform::AXValue(moved)) == platform::ax::kSuccess;
}

bool page(const platform::AXElement& area, ScrollDirection direction, int64_t amount) {
  std::string action = "AXScroll" + capitalisedName(direction) + "ByPage";
  if (!AXRead::offers(area, action)) return false;
  int64_t pages = std::max<int64_t>(1, (amount + 9) / 10);
  for (int64_t i = 0; i < pages; ++i) {
    if (ax().performAction(area, action) != platform::ax::kSuccess) return false;
  }
  return true;
}

}  // namespace orvik::AppPointer
