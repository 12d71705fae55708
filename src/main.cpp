// The process entry: chooses the platform backend, then one of the helper's
// faces by the first argument.
#include <string>
#include <vector>

#include "helper/protocol/Server.h"
#include "platform/Platform.h"
#include "platform/sim/Desktop.h"
#include "support/Stdio.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  orvik::sim::registerBackend();
  std::string error;
  try {
    if (!orvik::platform::installFromEnvironment(error)) {
      orvik::support::writeStderr("orvik_helper: " + error + "\n");
      return 2;
    }
  } catch (const std::exception& failure) {
    orvik::support::writeStderr(std::string("orvik_helper: ") + failure.what() + "\n");
    return 2;
  }
  if (args.size() <= 1) orvik::runServer();
  orvik::support::writeStderr("orvik_helper: \"" + args[1] + "\" is not available in this build\n");
  return 1;
}
