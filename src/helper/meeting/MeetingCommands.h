#pragma once
// The one-shot meeting command lines: "record", "diarize" and "mic-holder".
#include <string>
#include <vector>

namespace orvik {

// `args` is the whole command line as main received it (args[0] is the
// program path, args[1] the command). Returns the exit status; "record"
// never returns (the recorder ends the process).
int runMeetingCommand(const std::vector<std::string>& args);

}  // namespace orvik
