// The process entry: chooses the platform backend, then one of the helper's
// faces by the first argument.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "helper/meeting/MeetingCommands.h"
#include "helper/protocol/Output.h"
#include "helper/system/System.h"
#include "helper/passkey/PasskeyCommand.h"
#include "helper/protocol/Server.h"
#include "platform/Platform.h"
#include "platform/backends/Backends.h"
#include "support/ExitCleanup.h"
#include "support/LaunchingParent.h"
#include "support/SignalSource.h"
#include "support/Stdio.h"

int main(int argc, char** argv) {
  // Before anything can take time: a parent that exits meanwhile is still
  // known to have been ours.
  orvik::support::launchingParent();
  // A write to a reader that went away is an error to handle, never death.
  ::signal(SIGPIPE, SIG_IGN);
  // A recorder stopped while it starts must still end through its own stop
  // sequence, so its stop signals wait until it can act on them.
  if (argc > 1 && std::string_view(argv[1]) == "record") orvik::support::holdSignals({SIGTERM, SIGINT});
  // The server takes its ending signals on a thread of its own; no other
  // thread may receive them.
  if (argc <= 1) orvik::support::ExitCleanup::holdEndingSignals();
  std::vector<std::string> args(argv, argv + argc);
  if (auto failure = orvik::platform::installFromEnvironment(); failure.status != 0) {
    orvik::support::writeStderr("orvik_helper: " + failure.message + "\n");
    return failure.status;
  }
  if (args.size() <= 1) orvik::runServer();
  int status = 0;
  try {
    if (args[1] == "permissions-now") {
      std::vector<std::string> automation(args.begin() + 2, args.end());
      orvik::Output::line(orvik::System::permissions(std::nullopt, automation));
    } else if (args[1].rfind("passkey-", 0) == 0) {
      status = orvik::runPasskeyCommand(args);
    } else {
      status = orvik::runMeetingCommand(args);
    }
  } catch (const orvik::platform::ServiceMissing& missing) {
    // This desktop cannot do what the command needs: a failure of the work.
    orvik::support::writeStderr("orvik_helper: " + args[1] + ": " + missing.what() + "\n");
    status = 1;
  }
  // Leave without running destructors, as the server does: platform threads
  // (the simulated audio engine, worker pools) may still be running.
  std::fflush(nullptr);
  std::_Exit(status);
}
