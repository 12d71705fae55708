// Writes a models directory for the deterministic test model:
//   tarvic3-testmodel <directory> [--float32-outputs] [--no-high-res] [--fail-at-call N]
// The directory then works with "orvik_helper diarize <audio> <directory>":
// speaker s is a tone at 400 + 500·s Hz.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tarvic3/TestModel.h"
#include "tarvic3/Tarvic3Types.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tarvic3-testmodel <directory> [--float32-outputs] [--no-high-res] [--fail-at-call N]\n", stderr);
    return 2;
  }
  tarvic3::TestModel::Options options;
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--float32-outputs") {
      options.outputs = "float32";
    } else if (flag == "--no-high-res") {
      options.highRes = false;
    } else if (flag == "--fail-at-call" && i + 1 < argc) {
      options.failAtCall = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "tarvic3-testmodel: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  try {
    tarvic3::TestModel::writeDirectory(argv[1], tarvic3::Tarvic3Config::c128SplitW8A8().modelFileName, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvic3-testmodel: %s\n", error.what());
    return 1;
  }
  return 0;
}
