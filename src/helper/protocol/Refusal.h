#pragma once
// The one failure form of the request path: field readers, command handlers
// and the operations under them throw a Refusal; the router turns it into
// the reply, and the one-shot commands print that same reply.
#include <string>

#include "support/Json.h"

namespace orvik {

struct Refusal {
  std::string code;

  // {"ok": false, "error": code}
  support::Json reply() const { return {{"ok", false}, {"error", code}}; }
};

}  // namespace orvik
