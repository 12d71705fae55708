// The "diarize" command on its own, for builds whose orvik_helper does not
// route it yet and for timing the library without the helper's start-up:
//   tarvic3-diarize <audioPath> <modelsDir>
// Same code, same output and exit statuses as "orvik_helper diarize".
#include <memory>
#include <string>
#include <vector>

#include "helper/diarize/Diarize.h"
#include "platform/AudioFileReader.h"
#include "platform/Platform.h"
#include "platform/shared/FfmpegAudioFileReader.h"

int main(int argc, char** argv) {
  auto platform = std::make_shared<orvik::platform::Platform>();
  platform->provide<orvik::platform::AudioFileReader>(orvik::platform::makeFfmpegAudioFileReader());
  orvik::platform::install(platform);
  std::vector<std::string> args{"tarvic3-diarize", "diarize"};
  args.insert(args.end(), argv + 1, argv + argc);
  return orvik::runDiarize(args);
}
