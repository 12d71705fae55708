// Feeds arbitrary bytes to the request path: the delay decision, the thread
// decision and the router. Every input must yield exactly one reply that
// serialises, and nothing may crash or throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/input/AppCommands.h"
#include "helper/protocol/Commands.h"
#include "helper/protocol/Output.h"
#include "helper/protocol/ServerState.h"
#include "platform/sim/core/Desktop.h"
#include "support/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto desktop = [] {
    auto d = orvik::sim::Desktop::install();
    d->loadDemo();
    return d;
  }();
  static orvik::ServerState state([](const orvik::support::Json&) {});
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The server never sleeps on the fuzzer's behalf.
  (void)orvik::AppCommands::wait(line);
  (void)orvik::Commands::runsOffMain(line);
  auto reply = orvik::Commands::handle(state, line);
  if (!reply.is_object() || !reply.contains("ok")) std::abort();
  // A reply that cannot be serialised would be answered only by the
  // server's fallback: the handler must not build one.
  if (!orvik::Output::text(reply)) std::abort();
  return 0;
}
