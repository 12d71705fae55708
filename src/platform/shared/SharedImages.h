#pragma once
// The Images port on real libraries: libspng decodes, libswscale scales with
// a high-quality filter, libturbojpeg encodes. Stateless; any thread.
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

  // `image` scaled to width × height (high-quality filter); none when a size
  // is not positive or the scaler refuses.
  static std::optional<Image> scaled(const Image& image, int width, int height);
};

}  // namespace orvik::platform
