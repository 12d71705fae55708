/*
 * Keeps a map from unique bus name to a description of the application behind it. The map is
 * filled by asking the registry for its children, the bus daemon for each name's process id, and
 * each application for its toolkit name and version. Lookups check the map first and rescan only
 * when it has no answer. The mutex guards the map only and is released around every bus call, so a
 * slow application does not hold up other threads' lookups.
 */
#include "platform/linux/atspi/Applications.h"

#include <algorithm>
#include <cctype>

#include "platform/linux/atspi/Elements.h"

namespace orvik::atspi {
namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string stringIn(const Reply& reply) {
  if (!reply.ok()) return {};
  Variant inner = reply.value.child(0).unboxed();
  if (!inner || !g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(inner.get(), nullptr);
}

}  // namespace

Application Applications::describe(const std::string& bus, pid_t pid, int timeoutMs, bool& complete) {
  auto property = [&](const char* name) {
    return Call{bus, kRootPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.a11y.atspi.Application", name), timeoutMs};
  };
  std::vector<Call> calls;
  calls.push_back(property("ToolkitName"));
  calls.push_back(property("Version"));
  auto replies = calls_->callAll(std::move(calls));
  // Only a time-out makes the description incomplete; any other failed answer counts as complete
  // and leaves the strings empty, which gives the defaults of a non-GTK toolkit.
  complete = replies[0].fault != Fault::TimedOut && replies[1].fault != Fault::TimedOut;
  Application app{bus, pid, false};
  std::string toolkit = lowered(stringIn(replies[0]));
  std::string version = stringIn(replies[1]);
  // A prefix test on the version: "4.12.3" counts as GTK 4, while "40.1" and "3.24" do not; the
  // toolkit name was lowered so "GTK" also matches.
  bool gtk4 = toolkit == "gtk" && version.rfind("4.", 0) == 0;
  app.windowRelativeExtents = gtk4;
  app.classNamesAsNames = gtk4;
  app.cacheListsChildren = !gtk4;
  app.answersAllProperties = toolkit == "gtk" && version.rfind("3.", 0) == 0;
  return app;
}

std::optional<Application> Applications::known(const std::string& bus) {
  std::lock_guard lock(mutex_);
  auto it = byBus_.find(bus);
  if (it == byBus_.end()) return std::nullopt;
  return it->second;
}

std::vector<Application> Applications::scan(int timeoutMs) {
  Reply children = calls_->call({kRegistry, kRootPath, "org.a11y.atspi.Accessible", "GetChildren", nullptr, timeoutMs});
  std::vector<Application> found;
  if (!children.ok()) return found;
  std::vector<std::string> names;
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  const char* path = nullptr;
  // The strings borrowed by the loop below are valid only during it, so each name is copied into
  // the vector.
  g_variant_get(children.value.get(), "(a(so))", &it);
  while (g_variant_iter_loop(it, "(&s&o)", &name, &path)) names.emplace_back(name);
  g_variant_iter_free(it);

  std::vector<Call> calls;
  for (const auto& bus : names) {
    calls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), timeoutMs});
  }
  // One batch for all names; pids[i] answers names[i].
  auto pids = calls_->callAll(std::move(calls));
  std::vector<Application> known;
  std::vector<std::pair<std::string, pid_t>> fresh;
  {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < names.size(); ++i) {
      // A name whose process id cannot be learnt is left out of the result entirely.
      if (!pids[i].ok()) continue;
      guint32 pid = 0;
      g_variant_get(pids[i].value.get(), "(u)", &pid);
      auto cached = byBus_.find(names[i]);
      if (cached != byBus_.end()) {
        // A known name keeps its stored description, pid included; the pid read above is used only
        // for names not yet described.
        known.push_back(cached->second);
      } else {
        fresh.emplace_back(names[i], static_cast<pid_t>(pid));
      }
    }
  }
  for (const auto& [bus, pid] : fresh) {
    bool complete = false;
    // Descriptions are asked outside the lock; an incomplete one is still returned but not kept,
    // so the next scan asks again.
    Application app = describe(bus, pid, timeoutMs, complete);
    std::lock_guard lock(mutex_);
    if (complete) byBus_[bus] = app;
    known.push_back(app);
  }
  return known;
}

std::optional<Application> Applications::byPid(pid_t pid, int timeoutMs) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [bus, app] : byBus_) {
      if (app.pid == pid) return app;
    }
  }
  for (const auto& app : scan(timeoutMs)) {
    if (app.pid == pid) return app;
  }
  return std::nullopt;
}

std::optional<Application> Applications::byBus(const std::string& bus, int timeoutMs) {
  {
    std::lock_guard lock(mutex_);
    auto it = byBus_.find(bus);
    if (it != byBus_.end()) return it->second;
  }
  Reply reply = calls_->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), timeoutMs});
  if (!reply.ok()) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.value.get(), "(u)", &pid);
  bool complete = false;
  Application app = describe(bus, static_cast<pid_t>(pid), timeoutMs, complete);
  if (complete) {
    std::lock_guard lock(mutex_);
    byBus_[bus] = app;
  }
  return app;
}

// Always rescans the registry, though names already described reuse their stored description.
std::vector<Application> Applications::all(int timeoutMs) { return scan(timeoutMs); }

void Applications::forget(const std::string& bus) {
  std::lock_guard lock(mutex_);
  byBus_.erase(bus);
}

}  // namespace orvik::atspi
