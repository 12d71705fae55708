/*
 * Keeps a snapshot of the installed application entries read through GIO and answers lookups
 * against it by id, path, name, process traits or URL scheme. load hands out one shared immutable
 * vector under a mutex, so a caller keeps iterating its own copy while a reload swaps in a new
 * one. find tries the cached snapshot first and, on a miss, again after a reload if the snapshot
 * is older than five seconds. readProcessTraits gathers the environment and executable that a
 * process lookup matches on.
 */
#include "platform/linux/workspace/DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/Text.h"

namespace orvik::linux_desktop {
namespace {

// The age after which a missed lookup rereads the entries; a hit never rereads.
constexpr auto kFreshFor = std::chrono::seconds(5);

std::string text(const char* value) { return value ? value : ""; }

// Strips only a real suffix: "a.desktop" becomes "a", while ".desktop" alone stays as it is,
// because the id must be longer than the suffix.
std::string withoutSuffix(std::string id) {
  const std::string suffix = ".desktop";
  if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
    id.resize(id.size() - suffix.size());
  }
  return id;
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last dotted part of a reverse-domain id ("org.xfce.mousepad" → "mousepad").
std::string lastPart(const std::string& id) {
  auto dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

// An empty field never matches, not even another empty one, so an entry without StartupWMClass
// does not match a process without a window class.
bool same(const std::string& a, const std::string& b) { return !a.empty() && support::caseInsensitiveEqual(a, b); }

// GIO may return null strings, and text turns them into empty ones. Only desktop-file app infos
// have a file and a StartupWMClass; others keep these empty, and readAll then drops them for the
// empty path.
DesktopEntry entryOf(GAppInfo* info) {
  DesktopEntry entry;
  entry.id = withoutSuffix(text(g_app_info_get_id(info)));
  entry.name = text(g_app_info_get_name(info));
  entry.executable = text(g_app_info_get_executable(info));
  if (G_IS_DESKTOP_APP_INFO(info)) {
    auto* desktop = G_DESKTOP_APP_INFO(info);
    entry.path = text(g_desktop_app_info_get_filename(desktop));
    entry.startupWMClass = text(g_desktop_app_info_get_startup_wm_class(desktop));
  }
  entry.hidden = !g_app_info_should_show(info);
  return entry;
}

std::vector<DesktopEntry> readAll() {
  std::vector<DesktopEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    auto entry = entryOf(G_APP_INFO(item->data));
    // Entries without an id or a file are left out, since the id and the path are what callers
    // look applications up by.
    if (!entry.id.empty() && !entry.path.empty()) entries.push_back(std::move(entry));
  }
  g_list_free_full(all, g_object_unref);
  return entries;
}

}  // namespace

std::shared_ptr<const std::vector<DesktopEntry>> DesktopEntries::load(bool refresh) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // The entries are read on first use, and afterwards only when a refresh is asked for and the
  // snapshot is older than kFreshFor, so repeated misses within five seconds share one read.
  if (!entries_ || (refresh && now - loadedAt_ > kFreshFor)) {
    entries_ = std::make_shared<const std::vector<DesktopEntry>>(readAll());
    loadedAt_ = now;
  }
  return entries_;
}

template <class Match>
std::optional<DesktopEntry> DesktopEntries::find(Match match) {
  // The first pass uses the cached snapshot and the second a possibly reloaded one; when no reload
  // happens, the second pass scans the same entries again.
  for (bool refresh : {false, true}) {
    auto entries = load(refresh);
    for (const auto& entry : *entries) {
      if (match(entry)) return entry;
    }
  }
  return std::nullopt;
}

// This always asks for a refresh, so it rereads when the snapshot is more than five seconds old.
std::vector<DesktopEntry> DesktopEntries::all() { return *load(true); }

std::optional<DesktopEntry> DesktopEntries::byId(const std::string& id) {
  // Accepts the id with or without ".desktop".
  return find([&](const DesktopEntry& e) { return e.id == withoutSuffix(id); });
}

std::optional<DesktopEntry> DesktopEntries::byPath(const std::string& path) {
  return find([&](const DesktopEntry& e) { return e.path == path; });
}

std::optional<DesktopEntry> DesktopEntries::byName(const std::string& name) {
  // Shown entries are matched by Name= first, so a menu application beats a hidden one of the same
  // name; ids are then compared with hidden entries included.
  if (auto entry = find([&](const DesktopEntry& e) { return !e.hidden && same(e.name, name); })) return entry;
  return find([&](const DesktopEntry& e) { return same(e.id, name); });
}

std::optional<DesktopEntry> DesktopEntries::forProcess(const ProcessTraits& p) {
  // The launching file is the strongest evidence; when it names no known entry, the kinds below
  // decide.
  if (p.launchedFrom) {
    if (auto entry = byPath(*p.launchedFrom)) return entry;
  }
  // These passes use the current snapshot without a reload.
  auto entries = load(false);
  // Strongest evidence first; within one kind, entries shown in menus first.
  const std::array<std::function<bool(const DesktopEntry&)>, 4> kinds{
      [&](const DesktopEntry& e) { return same(e.startupWMClass, p.windowClass) || same(e.startupWMClass, p.instance); },
      [&](const DesktopEntry& e) {
        // The last test lets "org.xfce.mousepad" match an instance "mousepad".
        return same(e.id, p.windowClass) || same(e.id, p.instance) || same(lastPart(e.id), p.instance);
      },
      [&](const DesktopEntry& e) {
        auto program = baseName(e.executable);
        return same(program, p.instance) || same(program, p.windowClass);
      },
      [&](const DesktopEntry& e) { return same(baseName(e.executable), baseName(p.executable)); },
  };
  // Kinds are tried in order, and within each kind shown entries come before hidden ones, so a
  // hidden entry matching by StartupWMClass still beats a shown one that matches only by id.
  for (const auto& matches : kinds) {
    for (bool hidden : {false, true}) {
      for (const auto& entry : *entries) {
        if (entry.hidden == hidden && matches(entry)) return entry;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> DesktopEntries::handlersOf(const std::string& url) {
  std::vector<std::string> paths;
  auto colon = url.find(':');
  if (colon == std::string::npos) return paths;
  std::string type = "x-scheme-handler/" + support::lowercased(url.substr(0, colon));
  GList* handlers = g_app_info_get_all_for_type(type.c_str());
  for (GList* item = handlers; item; item = item->next) {
    auto entry = entryOf(G_APP_INFO(item->data));
    if (!entry.path.empty()) paths.push_back(entry.path);
  }
  g_list_free_full(handlers, g_object_unref);
  return paths;
}

void readProcessTraits(pid_t pid, ProcessTraits& traits) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::array<char, 4096> buffer{};
  // readlink writes no terminator and returns the length, or -1 when the process is gone or
  // unreadable, which leaves executable empty.
  ssize_t n = ::readlink((proc + "/exe").c_str(), buffer.data(), buffer.size() - 1);
  if (n > 0) traits.executable.assign(buffer.data(), static_cast<size_t>(n));
  std::ifstream environ(proc + "/environ", std::ios::binary);
  // The environment file holds NUL-separated KEY=VALUE entries; an unreadable file gives an empty
  // string and no launch traits.
  std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  // The launcher names the process it started; its children inherit the
  // variables, so they count only for that process.
  std::optional<std::string> file, launchedPid;
  auto value = [&](const std::string& entry, const std::string& key) -> std::optional<std::string> {
    // Matching the key together with '=' keeps GIO_LAUNCHED_DESKTOP_FILE from matching
    // GIO_LAUNCHED_DESKTOP_FILE_PID.
    if (entry.compare(0, key.size() + 1, key + "=") != 0) return std::nullopt;
    return entry.substr(key.size() + 1);
  };
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    // The last entry may lack a trailing NUL.
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    if (auto v = value(entry, "GIO_LAUNCHED_DESKTOP_FILE")) file = v;
    if (auto v = value(entry, "GIO_LAUNCHED_DESKTOP_FILE_PID")) launchedPid = v;
    start = end + 1;
  }
  // Example: pid 4200 whose GIO_LAUNCHED_DESKTOP_FILE_PID is "4200" gets launchedFrom, while its
  // child 4201 inherits the same value and gets none.
  if (file && launchedPid == std::to_string(pid)) traits.launchedFrom = file;
}

}  // namespace orvik::linux_desktop
