#include "helper/screen/WebBrowsers.h"

#include <filesystem>

#include "platform/Platform.h"

namespace orvik {
namespace {

// Any fixed well-formed https address: only its scheme matters.
constexpr const char* kPlaceholderAddress = "https://www.example.com/";

std::string resolvedPath(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
  return error ? path : resolved.string();
}

}  // namespace

bool WebBrowsers::isWebBrowser(const platform::RunningApp& app) {
  auto location = app.bundlePath();
  if (!location) return false;
  std::string key = resolvedPath(*location);
  {
    std::lock_guard lock(mutex_);
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  }
  auto& workspace = platform::get<platform::Workspace>();
  auto handlers = workspace.applicationsToOpen(kPlaceholderAddress);
  bool answer = false;
  for (const auto& handler : handlers) {
    if (resolvedPath(handler) == key) answer = true;
  }
  if (!answer) {
    if (auto bundleId = app.bundleIdentifier()) {
      for (const auto& handler : handlers) {
        if (workspace.bundleIdentifierOfBundle(handler) == *bundleId) answer = true;
      }
    }
  }
  std::lock_guard lock(mutex_);
  answers_.emplace(key, answer);
  return answer;
}

}  // namespace orvik
