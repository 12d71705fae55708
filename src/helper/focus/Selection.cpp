#include "helper/focus/Selection.h"

#include <thread>

#include "helper/apps/AXRead.h"
#include "helper/focus/Typing.h"
#include "helper/screen/Whitespace.h"
#include "platform/Accessibility.h"
#include "platform/Events.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"
#include "platform/TextInput.h"
#include "platform/Workspace.h"
#include "support/Queue.h"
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

// A copy given up on, watched on the main queue until it lands or the watch
// ends. Main thread only.
struct LateCopy {
  int64_t count;  // the change count it would move
  Saved saved;
  std::chrono::steady_clock::time_point until;
  uint64_t generation;
};

std::optional<LateCopy>& lateCopy() {
  static std::optional<LateCopy> watched;
  return watched;
}

// Puts the user's items back if the watched copy has landed; ends the watch
// once it has or the time is up. Runs before every new copy too, so that a
// late copy is never taken for the user's pasteboard.
void settleLateCopy() {
  auto& late = lateCopy();
  if (!late) return;
  auto& pasteboard = platform::get<platform::Pasteboard>();
  if (pasteboard.changeCount() != late->count) {
    restore(late->saved, pasteboard);
    late.reset();
  } else if (std::chrono::steady_clock::now() >= late->until) {
    late.reset();
  }
}

void pollLateCopy(uint64_t generation) {
  auto& late = lateCopy();
  if (!late || late->generation != generation) return;
  settleLateCopy();
  if (late) support::mainQueue().after(kCopyPoll, [generation] { pollLateCopy(generation); });
}

void watchLateCopy(int64_t count, Saved saved) {
  static uint64_t generations = 0;
  uint64_t generation = ++generations;
  lateCopy() = LateCopy{count, std::move(saved), std::chrono::steady_clock::now() + kLateCopyWatch, generation};
  support::mainQueue().after(kCopyPoll, [generation] { pollLateCopy(generation); });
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
  AXRead::setGlobalMessagingTimeout();
  auto field = AXRead::element(platform::get<platform::Accessibility>().application(pid), "AXFocusedUIElement");
  if (field) {
    if (auto selected = usable(AXRead::string(*field, "AXSelectedText"))) return selected;
  }
  if (!copyIfEmpty || !copyAllowed(pid)) return std::nullopt;

  settleLateCopy();
  lateCopy().reset();
  auto& pasteboard = platform::get<platform::Pasteboard>();
  int64_t count = pasteboard.changeCount();
  Saved saved = snapshot(pasteboard);
  Typing::pressCommand("c", kFallbackC);
  auto deadline = std::chrono::steady_clock::now() + kCopyWait;
  while (pasteboard.changeCount() == count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kCopyPoll);
  }
  if (pasteboard.changeCount() == count) {
    // Nothing arrived yet, so nothing to put back now; a copy that lands
    // later would replace the user's pasteboard for good.
    watchLateCopy(count, std::move(saved));
    return std::nullopt;
  }
  auto copied = pasteboard.stringForType(platform::kPlainTextType);
  restore(saved, pasteboard);
  return usable(copied);
}

}  // namespace orvik::Selection
