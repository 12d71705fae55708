/*
 * Dispatches the meeting command lines by args[1]. "record" checks its arguments and the system,
 * wires a recorder to the platform services, a stop-trigger set and a service-loss watch, and then
 * gives the main thread to the main queue. "mic-holder" prints the holders it finds, one per line.
 * "diarize" checks its argument count and hands off to runDiarize. Usage errors and unsupported
 * systems both write one line to stderr.
 */
#include "helper/meeting/MeetingCommands.h"

#include "helper/diarize/Diarize.h"
#include "helper/meeting/AudioInputs.h"
#include "helper/meeting/MeetingRecorder.h"
#include "helper/meeting/MicHolder.h"
#include "helper/meeting/ServiceLossWatch.h"
#include "platform/Platform.h"
#include "support/Queue.h"
#include "support/Stdio.h"

namespace orvik {

namespace {

// Every refusal, whether a usage error or an unsupported system, ends with status 2.
int refuse(const char* text) {
  support::writeStderr(text);
  return 2;
}

// The version gate is the Mac's; a desktop that names its own platform
// brings its own capture.
bool tapsSupported() {
  auto& system = platform::get<platform::SystemInfo>();
  return system.platformName() != "macos" || system.osVersion().atLeast(14, 2);
}

int record(const std::vector<std::string>& args) {
  // Accepts exactly "record <path>" (three args), or that plus one "--microphones <json>" pair
  // (five). Four args, such as the flag without its value, is refused.
  if (args.size() != 3 && args.size() != 5) return refuse("record <audioPath> [--microphones <json>]\n");
  MicrophonePreferences microphones{std::nullopt};
  if (args.size() == 5) {
    // A wrong flag name gets the same refusal as unparsable JSON.
    auto parsed = args[3] == "--microphones" ? AudioInputs::parse(args[4]) : std::nullopt;
    if (!parsed) return refuse("invalid microphone order\n");
    microphones = *parsed;
  }
  // Arguments are checked before the system, so a usage error wins over an old macOS.
  if (!tapsSupported()) return refuse("record requires macOS 14.2+\n");
  RecorderStopTriggers stopTriggers;
  auto services = MeetingRecorder::Services::fromPlatform();
  services.stopTriggers = &stopTriggers;
  // It is static so the watch outlives this frame. wrapExit works on the services before create()
  // takes them by move.
  static ServiceLossWatch serviceLoss;
  serviceLoss.wrapExit(services);
  auto recorder = MeetingRecorder::create(args[2], microphones, std::move(services));
  // Armed only once the recorder exists, because it is handed the recorder.
  serviceLoss.arm(platform::get<platform::AudioHardware>(), recorder);
  recorder->start();
  // The recorder ends the process with exit(); the main thread only serves
  // the main queue meanwhile.
  support::MainQueue::shared().run();
  // Reached only if the main queue's run returns, which the recorder's exit normally prevents.
  return 1;
}

int micHolder(const std::vector<std::string>& args) {
  if (args.size() != 2) return refuse("mic-holder\n");
  if (!tapsSupported()) return refuse("mic-holder requires macOS 14.2+\n");
  auto holders = micHolderBundleIDs(platform::get<platform::AudioHardware>(), platform::get<platform::SystemInfo>(),
                                    workspaceBundleIds());
  std::string text;
  for (size_t i = 0; i < holders.size(); ++i) {
    // A newline goes only between entries, so an empty list prints a single newline.
    if (i) text += "\n";
    text += holders[i];
  }
  support::writeStdout(text + "\n");
  return 0;
}

int diarize(const std::vector<std::string>& args) {
  if (args.size() != 4) return refuse("diarize <audioPath> <modelsDir>\n");
  return runDiarize(args);
}

}  // namespace

int runMeetingCommand(const std::vector<std::string>& args) {
  const std::string command = args.size() > 1 ? args[1] : std::string();
  if (command == "record") return record(args);
  if (command == "diarize") return diarize(args);
  if (command == "mic-holder") return micHolder(args);
  return refuse("unknown command\n");
}

}  // namespace orvik
