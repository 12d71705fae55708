#pragma once
// The Images port on real libraries: libspng decodes, libswscale scales with
// a Lanczos filter straight into JPEG's colour planes, libturbojpeg encodes.
// Stateless; any thread.
#include "platform/Images.h"

namespace orvik::platform {

class SharedImages : public Images {
 public:
  std::optional<ImageProperties> properties(const std::string& path) override;
  std::optional<Image> decode(const std::string& path) override;
  std::optional<Image> thumbnail(const std::string& path, int maxPixelSize) override;
  std::optional<Image> canvas(const Image& image, int canvasWidth, int canvasHeight, int drawnWidth,
                              int drawnHeight) override;
  std::optional<std::string> encodeJpeg(const Image& image, double quality) override;

  // `image` scaled to width × height as YCbCr 4:2:0; none when a size is not
  // positive or the scaler refuses.
  static std::optional<Image> scaled(const Image& image, int width, int height);
};

}  // namespace orvik::platform
