#include "helper/input/Announce.h"

#include "platform/Announcer.h"
#include "platform/Platform.h"

namespace orvik::Announce {

const std::map<std::string, int>& priorities() {
  static const std::map<std::string, int> table{{"low", 10}, {"medium", 50}, {"high", 90}};
  return table;
}

support::Json post(const std::string& text, int priority) {
  platform::get<platform::Announcer>().postAnnouncement(text, priority);
  return {{"ok", true}};
}

}  // namespace orvik::Announce
