/*
 * Keeps a decoded picture as tightly packed 8-bit RGB rows, three bytes per pixel. It also
 * provides a colour comparison with a tolerance and named reference colours for the capture tests.
 */
#pragma once
// Decodes a reply's Base64 JPEG so tests can check its size and pixels.
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/Base64.h"

namespace orvik::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    // Pixels are stored row by row, so pixel (x, y) starts at byte (y * width + x) * 3; for
    // example (10, 10) in a 700-wide picture is byte 21030. x and y must lie inside the picture.
    size_t i = (size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline std::optional<DecodedJpeg> decodeJpeg(const std::string& base64) {
  auto bytes = support::base64Decode(base64);
  // Anything that does not begin with the JPEG start-of-image bytes FF D8 is rejected before
  // libjpeg-turbo sees it.
  if (!bytes || bytes->size() < 2 || (*bytes)[0] != 0xFF || (*bytes)[1] != 0xD8) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  DecodedJpeg out;
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytes->data(), bytes->size(), &out.width, &out.height, &subsampling, &colorspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  out.rgb.resize(size_t(out.width) * out.height * 3);
  // A pitch of 0 makes tjDecompress2 assume width * 3 bytes per row, which matches the buffer
  // sized just above.
  int status = tjDecompress2(handle, bytes->data(), bytes->size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (status != 0) return std::nullopt;
  return out;
}

// Close to a colour, allowing for JPEG loss.
inline bool near(Rgb pixel, Rgb want, int tolerance = 40) {
  return std::abs(pixel.r - want.r) <= tolerance && std::abs(pixel.g - want.g) <= tolerance &&
         std::abs(pixel.b - want.b) <= tolerance;
}

inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

}  // namespace orvik::testing
