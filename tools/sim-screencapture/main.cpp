// Stands in for the system screen-capture tool on the simulated desktop.
//
//   orvik_sim_screencapture -x -o -r -t png -l<window> <path>
//
// What it does is told by ORVIK_SIM_CAPTURE, set by the simulated desktop for
// each run:
//   "png <width> <height>"  writes a width × height PNG of the test pattern
//   "no_file"               exits 0 without writing anything
//   "fail"                  exits 1 without writing anything
//   "garbage"               writes a file that is not a PNG and exits 0
//   "hang"                  never finishes (until killed)
//   "hang_after_png"        writes an 8 × 8 PNG, then never finishes
// The pattern has four quadrants (top-left red, top-right green, bottom-left
// blue, bottom-right white), so a scaled copy can be checked by sampling.
// Any other argument list exits 64: a wrong invocation must not look like a
// capture.
#include <spng.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool argumentsValid(int argc, char** argv) {
  if (argc != 8) return false;
  const char* fixed[] = {"-x", "-o", "-r", "-t", "png"};
  for (int i = 0; i < 5; ++i) {
    if (std::strcmp(argv[i + 1], fixed[i]) != 0) return false;
  }
  std::string window = argv[6];
  if (window.size() < 3 || window.compare(0, 2, "-l") != 0) return false;
  for (size_t i = 2; i < window.size(); ++i) {
    if (window[i] < '0' || window[i] > '9') return false;
  }
  return argv[7][0] != '\0';
}

void patternPixel(int x, int y, int width, int height, unsigned char* out) {
  bool right = x >= width / 2;
  bool bottom = y >= height / 2;
  unsigned char r = 255, g = 255, b = 255;
  if (!right && !bottom) g = b = 0;
  if (right && !bottom) r = b = 0;
  if (!right && bottom) r = g = 0;
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

int writePng(const char* path, int width, int height) {
  if (width <= 0 || height <= 0) return 1;
  std::vector<unsigned char> pixels(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) patternPixel(x, y, width, height, &pixels[(size_t(y) * width + x) * 3]);
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) return 1;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_png_file(ctx, file);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &header);
  int status = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!argumentsValid(argc, argv)) {
    std::fprintf(stderr, "usage: %s -x -o -r -t png -l<window> <path>\n", argv[0]);
    return 64;
  }
  const char* path = argv[7];
  const char* behaviour = std::getenv("ORVIK_SIM_CAPTURE");
  std::istringstream words(behaviour ? behaviour : "fail");
  std::string outcome;
  words >> outcome;
  if (outcome == "png") {
    int width = 0, height = 0;
    words >> width >> height;
    return writePng(path, width, height);
  }
  if (outcome == "no_file") return 0;
  if (outcome == "garbage") {
    FILE* file = std::fopen(path, "wb");
    if (!file) return 1;
    std::fputs("this is not a picture", file);
    std::fclose(file);
    return 0;
  }
  if (outcome == "hang_after_png" && writePng(path, 8, 8) != 0) return 1;
  if (outcome == "hang" || outcome == "hang_after_png") {
    for (;;) pause();
  }
  return 1;
}
