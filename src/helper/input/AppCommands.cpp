#include "helper/input/AppCommands.h"

#include <limits>
#include <optional>

#include "helper/apps/AppState.h"
#include "helper/apps/AppTarget.h"
#include "helper/apps/Apps.h"
#include "helper/input/AppInput.h"
#include "helper/input/AppPointer.h"
#include "helper/input/KeyCombo.h"
#include "helper/protocol/Refusal.h"
#include "helper/protocol/ServerState.h"
#include "helper/screen/AppScreenshot.h"
#include "support/Text.h"

namespace orvik::AppCommands {
namespace {

constexpr size_t kMaxTypedCharacters = 20000;
constexpr int64_t kMinWaitMs = 1;
constexpr int64_t kMaxWaitMs = 3000;

// The application (and window) a command past app-list, app-resolve and
// app-wait is for.
struct Recipient {
  pid_t pid;
  std::optional<int64_t> window;
};

Recipient recipient(const Fields& fields) {
  Recipient target{fields.pid(), std::nullopt};
  if (fields.has("window")) {
    target.window = fields.integer("window", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  }
  if (fields.has("expected_bundle_id")) AppTarget::app(target.pid, fields.string("expected_bundle_id"));
  return target;
}

std::optional<std::string> optionalString(const Fields& fields, const std::string& key) {
  if (!fields.has(key)) return std::nullopt;
  return fields.string(key);
}

MouseButton button(const Fields& fields) {
  if (!fields.has("button")) return MouseButton::Left;
  auto named = mouseButtonNamed(fields.string("button"));
  if (!named) throw Refusal{"bad_request"};
  return *named;
}

Aim elementAim(const Fields& fields) {
  std::string snapshot = fields.string("snapshot");
  return Aim::element(std::move(snapshot), fields.integer("element", 0, kMaxWireId));
}

}  // namespace

Json list(const Fields&, ServerState&) { return Apps::list(); }

Json resolve(const Fields& fields, ServerState&) {
  auto name = optionalString(fields, "name");
  auto bundleId = optionalString(fields, "bundle_id");
  if (!name && !bundleId) throw Refusal{"bad_request"};
  return Apps::resolve(name, bundleId, fields.flag("launch"));
}

Json wait(const Fields& fields, ServerState&) {
  fields.integer("ms", kMinWaitMs, kMaxWaitMs);
  return {{"ok", true}};
}

Json screenshot(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  return AppScreenshot::take(t.pid, t.window);
}

Json state(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  return AppState::read(t.pid, t.window, fields.flag("menus"));
}

Json click(const Fields& fields, ServerState& state) {
  auto t = recipient(fields);
  int64_t count = fields.has("clicks") ? fields.integer("clicks", 1, 3) : 1;
  Aim aim = fields.aim();
  return AppInput::click(state.clicks, t.pid, t.window, aim, button(fields), count);
}

Json drag(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  Aim from = fields.point("from");
  Aim to = fields.point("to");
  return AppPointer::drag(t.pid, t.window, from, to, button(fields));
}

Json move(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  return AppPointer::move(t.pid, t.window, fields.aim());
}

Json scroll(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  auto direction = scrollDirectionNamed(fields.string("direction"));
  if (!direction) throw Refusal{"bad_request"};
  int64_t amount = fields.has("amount") ? fields.integer("amount", 1, 50) : 3;
  Aim aim = fields.aim();
  return AppPointer::scroll(t.pid, t.window, aim, *direction, amount);
}

Json key(const Fields& fields, ServerState& state) {
  auto t = recipient(fields);
  auto combo = KeyCombo::parse(fields.string("key"));
  if (!combo) throw Refusal{"unknown_key"};
  return AppInput::key(state.clicks, t.pid, *combo);
}

Json type(const Fields& fields, ServerState& state) {
  auto t = recipient(fields);
  std::string text = fields.string("text");
  if (support::characterCount(text) > kMaxTypedCharacters) throw Refusal{"bad_request"};
  // Only an element aims typing; "x" and "y" alone are ignored.
  std::optional<Aim> aim;
  if (fields.has("element")) aim = fields.aim();
  return AppInput::type(state.clicks, t.pid, text, aim);
}

Json setValue(const Fields& fields, ServerState&) {
  auto t = recipient(fields);
  Aim aim = elementAim(fields);
  AppInput::Value value;
  if (const Json* raw = fields.raw("value"); raw && raw->is_string()) {
    value = raw->get<std::string>();
  } else {
    value = fields.number("value");
  }
  return AppInput::setValue(t.pid, aim, value);
}

Json action(const Fields& fields, ServerState& state) {
  auto t = recipient(fields);
  Aim aim = elementAim(fields);
  return AppInput::action(state.clicks, t.pid, aim, fields.string("action"));
}

std::optional<double> wait(std::string_view line) { return waitParsed(support::parseJson(line)); }

std::optional<double> waitParsed(const std::optional<Json>& request) {
  if (!request || !request->is_object()) return std::nullopt;
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string() || cmd->get_ref<const std::string&>() != "app-wait")
    return std::nullopt;
  try {
    return static_cast<double>(Fields(*request).integer("ms", kMinWaitMs, kMaxWaitMs)) / 1000.0;
  } catch (const Refusal&) {
    return std::nullopt;  // the handler answers the bad "ms"
  }
}

}  // namespace orvik::AppCommands
