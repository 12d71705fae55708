#pragma once
// The error value of the app-* command family: thrown by handlers and field
// readers, turned into {"ok": false, "error": code} by the dispatcher.
#include <string>

namespace orvik {

struct Refusal {
  std::string code;
};

}  // namespace orvik
