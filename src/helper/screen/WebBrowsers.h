#pragma once
// Which applications are web browsers: those the workspace offers for web
// links. Asked once per bundle location (symbolic links resolved); later
// answers come from the cache, so a browser installed or removed later keeps
// its first answer. Any thread.
#include <map>
#include <mutex>
#include <string>

#include "platform/Workspace.h"

namespace orvik {

class WebBrowsers {
 public:
  bool isWebBrowser(const platform::RunningApp& app);

 private:
  std::mutex mutex_;
  std::map<std::string, bool> answers_;  // by resolved bundle location
};

}  // namespace orvik
