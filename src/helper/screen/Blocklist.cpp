/*
 * Parses and applies a request's exclusion list. parse() lower-cases every entry once, so
 * blocksApp and blocksHost only lower-case the candidate before comparing.
 */
#include "helper/screen/Blocklist.h"

#include "support/Text.h"

namespace orvik {
namespace {

bool readList(const support::Json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  // A missing key leaves that list empty and is no error; a non-array or any non-string entry
  // fails the whole parse.
  if (it == object.end()) return true;
  if (!it->is_array()) return false;
  for (const auto& entry : *it) {
    if (!entry.is_string()) return false;
    out.push_back(support::lowercased(entry.get_ref<const std::string&>()));
  }
  return true;
}

}  // namespace

std::optional<Blocklist> Blocklist::parse(const support::Json* value) {
  if (!value) return none();
  if (!value->is_object()) return std::nullopt;
  Blocklist list;
  if (!readList(*value, "apps", list.apps) || !readList(*value, "hosts", list.hosts)) return std::nullopt;
  return list;
}

bool Blocklist::blocksApp(const platform::RunningApp& app) const {
  auto localized = app.localizedName();
  std::string name = localized ? support::lowercased(*localized) : std::string();
  auto bundleId = app.bundleIdentifier();
  std::optional<std::string> bid;
  if (bundleId) bid = support::lowercased(*bundleId);
  for (const auto& entry : apps) {
    // An empty name never prefix-matches, so an application without a localized name can only be
    // blocked by its bundle identifier.
    if (!name.empty() && support::canonicallyStartsWith(name, entry)) return true;
    if (bid && *bid == entry) return true;
  }
  return false;
}

bool Blocklist::blocksHost(const std::string& host) const {
  std::string h = support::lowercased(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (const auto& entry : hosts) {
    if (h == entry || h.ends_with("." + entry)) return true;
  }
  return false;
}

}  // namespace orvik
