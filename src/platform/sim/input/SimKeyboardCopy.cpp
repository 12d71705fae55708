/*
 * Wraps another Events implementation and passes every call through. After a Command-C or
 * Command-V key-down posted to the HID tap, it makes the frontmost application copy or paste. Copy
 * looks up that application's behaviour in the screen state and, after its delay, replaces the
 * world's pasteboard from a detached thread. Paste puts the pasteboard's plain text into the
 * application's focused element as its selected text.
 */
#include "platform/sim/input/SimKeyboardCopy.h"

#include <chrono>
#include <thread>

#include "platform/sim/apps/SimAccessibility.h"
#include "platform/sim/input/SimTextInput.h"

namespace orvik::sim {

void SimKeyboardCopy::post(platform::TapLocation location, const platform::Event& event) {
  // The wrapped implementation receives the event first, whatever follows.
  inner_->post(location, event);
  if (location != platform::TapLocation::HID || event.type != platform::event_type::kKeyDown) return;
  // Command must be the only modifier in the mask, so Command-Shift-C does nothing here.
  if ((event.flags & platform::event_flag::kModifierMask) != platform::event_flag::kCommand) return;
  auto layout = SimTextInput(world_).currentKeyboardLayout();
  if (!layout) return;
  std::u16string typed;
  auto code = static_cast<uint16_t>(event.field(platform::event_field::kKeyboardKeycode));
  // A key the layout does not map gives no text and is ignored. Under the Dvorak table key code 34
  // types 'c', so Command with that code copies.
  if (layout->translate(code, 40, typed) != 0 || typed.size() != 1) return;
  auto front = world_->frontmost();
  if (!front) return;
  if (typed[0] == u'c') copy(*front);
  if (typed[0] == u'v') paste(*front);
}

void SimKeyboardCopy::copy(pid_t pid) {
  ScreenState::CopyBehaviour behaviour;
  {
    std::lock_guard lock(state_->mutex);
    // Without an entry for this pid the default behaviour has no text, so the copy is recorded as
    // writing nothing and stops.
    if (auto it = state_->copy.find(pid); it != state_->copy.end()) behaviour = it->second;
  }
  world_->record("copy", {{"pid", pid}, {"writes", behaviour.text.has_value()}});
  if (!behaviour.text) return;
  std::weak_ptr<World> weak = world_;
  // The thread keeps only a weak pointer and gives up if the world is gone when the delay ends.
  // "copy" is recorded at once, "copied" only after the pasteboard changed.
  std::thread([weak, text = *behaviour.text, delay = behaviour.delayMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    auto world = weak.lock();
    if (!world) return;
    // The application replaces the whole pasteboard with its selection.
    auto state = world->pasteboard();
    state.items = {platform::PasteboardItem{{{platform::kPlainTextType, text}}}};
    state.changeCount++;
    world->setPasteboard(state);
    world->record("copied", {{"text", text}, {"change_count", state.changeCount}});
  }).detach();
}

void SimKeyboardCopy::paste(pid_t pid) {
  std::optional<std::string> text;
  for (const auto& item : world_->pasteboard().items) {
    for (const auto& [type, data] : item.types) {
      // The first plain-text entry with data wins across all items.
      if (type == platform::kPlainTextType && data && !text) text = data;
    }
  }
  std::optional<AXElement> focused;
  {
    std::lock_guard lock(world_->mutex());
    if (App* app = world_->findApp(pid)) {
      if (Node* root = world_->findNode(app->root)) {
        if (const auto* e = root->attributes["AXFocusedUIElement"].get<AXElement>()) focused = *e;
      }
    }
  }
  world_->record("paste", {{"pid", pid}, {"text", text ? nlohmann::json(*text) : nlohmann::json(nullptr)}});
  // Nothing is set when there is no plain text or no focused element, but the paste is still
  // recorded.
  if (text && focused) SimAccessibility(world_).setAttributeValue(*focused, "AXSelectedText", platform::AXValue(*text));
}

}  // namespace orvik::sim
