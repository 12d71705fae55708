#include "helper/input/AppCommands.h"

#include <limits>
#include <map>
#include <optional>

#include "helper/apps/AppState.h"
#include "helper/apps/AppTarget.h"
#include "helper/apps/Apps.h"
#include "helper/input/AppInput.h"
#include "helper/input/AppPointer.h"
#include "helper/screen/AppScreenshot.h"
#include "helper/input/KeyCombo.h"
#include "helper/protocol/MissingService.h"
#include "helper/protocol/Refusal.h"
#include "support/Text.h"

namespace orvik::AppCommands {
namespace {

constexpr int64_t kMaxPid = 2147483647;
constexpr int64_t kMaxElement = 2147483647;
constexpr size_t kMaxTypedCharacters = 20000;

// The application (and window) a command past app-list, app-resolve and
// app-wait is for.
struct Recipient {
  pid_t pid;
  std::optional<int64_t> window;
};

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
  return Aim::element(std::move(snapshot), fields.integer("element", 0, kMaxElement));
}

Json screenshot(const Recipient& t, const Fields&, const Json&) { return AppScreenshot::take(t.pid, t.window); }

Json state(const Recipient& t, const Fields& fields, const Json&) {
  return AppState::read(t.pid, t.window, fields.flag("menus"));
}

Json click(const Recipient& t, const Fields& fields, const Json&) {
  int64_t clicks = fields.has("clicks") ? fields.integer("clicks", 1, 3) : 1;
  Aim aim = fields.aim();
  return AppInput::click(t.pid, t.window, aim, button(fields), clicks);
}

Json drag(const Recipient& t, const Fields& fields, const Json&) {
  Aim from = fields.point("from");
  Aim to = fields.point("to");
  return AppPointer::drag(t.pid, t.window, from, to, button(fields));
}

Json move(const Recipient& t, const Fields& fields, const Json&) {
  return AppPointer::move(t.pid, t.window, fields.aim());
}

Json scroll(const Recipient& t, const Fields& fields, const Json&) {
  auto direction = scrollDirectionNamed(fields.string("direction"));
  if (!direction) throw Refusal{"bad_request"};
  int64_t amount = fields.has("amount") ? fields.integer("amount", 1, 50) : 3;
  Aim aim = fields.aim();
  return AppPointer::scroll(t.pid, t.window, aim, *direction, amount);
}

Json key(const Recipient& t, const Fields& fields, const Json&) {
  auto combo = KeyCombo::parse(fields.string("key"));
  if (!combo) throw Refusal{"unknown_key"};
  return AppInput::key(t.pid, *combo);
}

Json type(const Recipient& t, const Fields& fields, const Json&) {
  std::string text = fields.string("text");
  if (support::characterCount(text) > kMaxTypedCharacters) throw Refusal{"bad_request"};
  // Only an element aims typing; "x" and "y" alone are ignored.
  std::optional<Aim> aim;
  if (fields.has("element")) aim = fields.aim();
  return AppInput::type(t.pid, text, aim);
}

Json setValue(const Recipient& t, const Fields& fields, const Json& request) {
  Aim aim = elementAim(fields);
  AppInput::Value value;
  if (auto raw = request.find("value"); raw != request.end() && raw->is_string()) {
    value = raw->get<std::string>();
  } else {
    value = fields.number("value");
  }
  return AppInput::setValue(t.pid, aim, value);
}

Json action(const Recipient& t, const Fields& fields, const Json&) {
  Aim aim = elementAim(fields);
  return AppInput::action(t.pid, aim, fields.string("action"));
}

}  // namespace

Json answer(const std::string& cmd, const Json& request) {
  // The commands that act on one application, after the common fields.
  using Handler = Json (*)(const Recipient&, const Fields&, const Json& request);
  static const std::map<std::string, Handler> rows{
      {"app-state", state}, {"app-screenshot", screenshot}, {"app-click", click},  {"app-drag", drag},
      {"app-move", move},   {"app-scroll", scroll},       {"app-key", key},
      {"app-type", type},   {"app-set-value", setValue},  {"app-action", action},
  };
  Fields fields(request);
  if (cmd == "app-list") return Apps::list();
  if (cmd == "app-resolve") {
    auto name = optionalString(fields, "name");
    auto bundleId = optionalString(fields, "bundle_id");
    if (!name && !bundleId) throw Refusal{"bad_request"};
    return Apps::resolve(name, bundleId, fields.flag("launch"));
  }
  if (cmd == "app-wait") {
    fields.integer("ms", 1, 3000);
    return {{"ok", true}};
  }
  auto row = rows.find(cmd);
  if (row == rows.end()) throw Refusal{"unknown_command"};
  Recipient target{static_cast<pid_t>(fields.integer("pid", 1, kMaxPid)), std::nullopt};
  if (fields.has("window")) {
    target.window = fields.integer("window", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  }
  if (fields.has("expected_bundle_id")) AppTarget::app(target.pid, fields.string("expected_bundle_id"));
  return row->second(target, fields, request);
}

Json handle(const std::string& cmd, const Json& request) {
  try {
    return answer(cmd, request);
  } catch (const Refusal& refusal) {
    return {{"ok", false}, {"error", refusal.code}};
  } catch (const platform::ServiceMissing& missing) {
    return MissingService::reply(cmd, missing);
  } catch (...) {
    return {{"ok", false}, {"error", "bad_request"}};
  }
}

}  // namespace orvik::AppCommands
