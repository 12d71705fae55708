#pragma once
// The one-shot "diarize <audioPath> <modelsDir>" command: prints the speaker
// turns of a 16 kHz recording as one JSON line.
#include <string>
#include <vector>

namespace orvik {

// `args` is the whole command line (args[0] the program, args[1] "diarize").
// Returns 0 on success, 1 when the work fails, 2 for a wrong argument count.
int runDiarize(const std::vector<std::string>& args);

}  // namespace orvik
