#include "helper/focus/Selection.h"

#include <thread>

#include "helper/apps/Accessibility.h"
#include "helper/focus/TypingPaste.h"
#include "helper/screen/Whitespace.h"
#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/TextInput.h"
#include "platform/Workspace.h"
#include "support/Text.h"

namespace orvik::Selection {
namespace {

// Virtual key code of C on the US layout.
constexpr uint16_t kFallbackC = 8;

std::optional<std::string> usable(const std::optional<std::string>& text) {
  if (!text || Whitespace::isBlank(*text)) return std::nullopt;
  return support::characterPrefix(*text, kMaxCharacters);
}

bool copyAllowed(pid_t pid) {
  if (platform::get<platform::TextInput>().isSecureEventInputEnabled()) return false;
  auto front = platform::get<platform::Workspace>().frontmostApplication();
  if (!front || front->pid() != pid) return false;
  // The keystroke would combine with a held modifier into another command.
  auto held = platform::get<platform::Events>().flagsState(platform::EventSourceState::CombinedSession);
  if (held & platform::event_flag::kModifierMask) return false;
  return platform::get<platform::Permissions>().postEventAccess();
}

}  // namespace

Saved snapshot(platform::Pasteboard& pasteboard) {
  Saved saved;
  for (const auto& item : pasteboard.items()) {
    std::vector<std::pair<std::string, std::string>> types;
    for (const auto& [type, data] : item.types) {
      if (data) types.emplace_back(type, *data);
    }
    saved.push_back(std::move(types));
  }
  return saved;
}

void restore(const Saved& saved, platform::Pasteboard& pasteboard) {
  pasteboard.clearContents();
  if (!saved.empty()) pasteboard.writeItems(saved);
}

std::optional<std::string> read(pid_t pid, bool copyIfEmpty) {
  Accessibility::setGlobalMessagingTimeout();
  auto field = Accessibility::element(platform::get<platform::Accessibility>().application(pid), "AXFocusedUIElement");
  if (field) {
    if (auto selected = usable(Accessibility::string(*field, "AXSelectedText"))) return selected;
  }
  if (!copyIfEmpty || !copyAllowed(pid)) return std::nullopt;

  auto& pasteboard = platform::get<platform::Pasteboard>();
  int64_t count = pasteboard.changeCount();
  Saved saved = snapshot(pasteboard);
  Typing::pressCommand("c", kFallbackC);
  auto deadline = std::chrono::steady_clock::now() + kCopyWait;
  while (pasteboard.changeCount() == count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kCopyPoll);
  }
  if (pasteboard.changeCount() == count) return std::nullopt;  // nothing arrived, nothing to put back
  auto copied = pasteboard.stringForType(platform::kPlainTextType);
  restore(saved, pasteboard);
  return usable(copied);
}

}  // namespace orvik::Selection
