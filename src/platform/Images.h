#pragma once
// Picture decoding, scaling and encoding: PNG files from the screen-capture
// tool in, JPEG bytes out. Every call is pure and safe from any thread at
// once; a failure is none, never an exception.
//
// Every backend provides this service (the shared one).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

// An 8-bit bitmap, rows top to bottom, no padding. Decoded pictures are RGB;
// scaled ones are kept as full-range YCbCr 4:2:0 planes (the form JPEG
// stores), so that scaling and colour conversion happen in one pass.
struct Image {
  enum class Layout { RGB, YCbCr420 };
  int width = 0;
  int height = 0;
  Layout layout = Layout::RGB;
  std::vector<uint8_t> rgb;        // RGB: width * height * 3 bytes
  std::vector<uint8_t> y, cb, cr;  // YCbCr420: at least width * height, and ceil(width/2) * ceil(height/2) each
};

// Pixel dimensions as the file states them; a value that is not a whole
// number counts as absent.
struct ImageProperties {
  std::optional<int64_t> pixelWidth;
  std::optional<int64_t> pixelHeight;
};

class Images {
 public:
  virtual ~Images() = default;

  // Header of the image file at `path`; none when it cannot be opened or is
  // not a picture this port reads.
  virtual std::optional<ImageProperties> properties(const std::string& path) = 0;

  // The full-size image 0 of the file.
  virtual std::optional<Image> decode(const std::string& path) = 0;

  // Image 0 of the file, always made from the full image with its
  // orientation applied, scaled with high-quality filtering so that its
  // longest side is `maxPixelSize` (aspect ratio kept; never enlarged past
  // the image's own longest side by the caller's choice of size).
  virtual std::optional<Image> thumbnail(const std::string& path, int maxPixelSize) = 0;

  // A `canvasWidth` × `canvasHeight` opaque black bitmap with `image` drawn
  // scaled (high-quality interpolation) into the `drawnWidth` × `drawnHeight`
  // rectangle at its top-left corner. Parts of the drawn rectangle outside
  // the canvas are cut off.
  virtual std::optional<Image> canvas(const Image& image, int canvasWidth, int canvasHeight, int drawnWidth,
                                      int drawnHeight) = 0;

  // Baseline JPEG of the image, alpha dropped; quality 0…1 (0.8 = the
  // platform's lossy compression quality 0.8).
  virtual std::optional<std::string> encodeJpeg(const Image& image, double quality) = 0;
};

}  // namespace orvik::platform
