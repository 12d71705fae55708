#include "platform/shared/SharedImages.h"

#include <spng.h>
#include <turbojpeg.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvik::platform {
namespace {

// Far beyond any window picture; keeps a hostile header from asking for
// gigabytes.
constexpr uint32_t kMaxSide = 32768;
constexpr uint64_t kMaxPixels = 160ull * 1000 * 1000;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using File = std::unique_ptr<FILE, FileCloser>;
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

// An spng context reading the file, with its header checked.
struct OpenPng {
  File file;
  Spng ctx;
  spng_ihdr header{};
};

std::optional<OpenPng> openPng(const std::string& path) {
  OpenPng png;
  png.file.reset(std::fopen(path.c_str(), "rb"));
  if (!png.file) return std::nullopt;
  png.ctx.reset(spng_ctx_new(0));
  if (!png.ctx) return std::nullopt;
  spng_set_crc_action(png.ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_image_limits(png.ctx.get(), kMaxSide, kMaxSide);
  spng_set_chunk_limits(png.ctx.get(), 1u << 24, 1u << 26);
  if (spng_set_png_file(png.ctx.get(), png.file.get()) != 0) return std::nullopt;
  if (spng_get_ihdr(png.ctx.get(), &png.header) != 0) return std::nullopt;
  if (png.header.width == 0 || png.header.height == 0) return std::nullopt;
  if (uint64_t(png.header.width) * png.header.height > kMaxPixels) return std::nullopt;
  return png;
}

struct SwsFree {
  void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};

}  // namespace

std::optional<ImageProperties> SharedImages::properties(const std::string& path) {
  auto png = openPng(path);
  if (!png) return std::nullopt;
  ImageProperties properties;
  properties.pixelWidth = png->header.width;
  properties.pixelHeight = png->header.height;
  return properties;
}

std::optional<Image> SharedImages::decode(const std::string& path) {
  auto png = openPng(path);
  if (!png) return std::nullopt;
  size_t size = 0;
  if (spng_decoded_image_size(png->ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  Image image;
  image.width = static_cast<int>(png->header.width);
  image.height = static_cast<int>(png->header.height);
  if (size != size_t(image.width) * image.height * 4) return std::nullopt;
  image.rgba.resize(size);
  if (spng_decode_image(png->ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  return image;
}

std::optional<Image> SharedImages::scaled(const Image& image, int width, int height) {
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) return std::nullopt;
  if (image.rgba.size() != size_t(image.width) * image.height * 4) return std::nullopt;
  if (width == image.width && height == image.height) return image;
  // Lanczos: the sharpest of the scaler's filters without ringing worth
  // noticing on text, which is most of what a window shows.
  std::unique_ptr<SwsContext, SwsFree> ctx(sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, width, height,
                                                           AV_PIX_FMT_RGBA, SWS_LANCZOS, nullptr, nullptr, nullptr));
  if (!ctx) return std::nullopt;
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * height * 4);
  const uint8_t* source[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {image.width * 4, 0, 0, 0};
  uint8_t* target[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {width * 4, 0, 0, 0};
  if (sws_scale(ctx.get(), source, sourceStride, 0, image.height, target, targetStride) != height) return std::nullopt;
  return out;
}

std::optional<Image> SharedImages::thumbnail(const std::string& path, int maxPixelSize) {
  if (maxPixelSize <= 0) return std::nullopt;
  auto image = decode(path);
  if (!image) return std::nullopt;
  int longest = std::max(image->width, image->height);
  double factor = double(maxPixelSize) / longest;
  int width = std::max(1, int(std::lround(image->width * factor)));
  int height = std::max(1, int(std::lround(image->height * factor)));
  if (image->width >= image->height) width = maxPixelSize;
  if (image->height >= image->width) height = maxPixelSize;
  return scaled(*image, width, height);
}

std::optional<Image> SharedImages::canvas(const Image& image, int canvasWidth, int canvasHeight, int drawnWidth,
                                          int drawnHeight) {
  if (canvasWidth <= 0 || canvasHeight <= 0) return std::nullopt;
  Image out;
  out.width = canvasWidth;
  out.height = canvasHeight;
  out.rgba.assign(size_t(canvasWidth) * canvasHeight * 4, 0);
  for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 0xFF;  // opaque black
  if (drawnWidth <= 0 || drawnHeight <= 0) return out;
  auto drawn = scaled(image, drawnWidth, drawnHeight);
  if (!drawn) return std::nullopt;
  int rows = std::min(drawnHeight, canvasHeight);
  size_t rowBytes = size_t(std::min(drawnWidth, canvasWidth)) * 4;
  for (int y = 0; y < rows; ++y) {
    std::memcpy(&out.rgba[size_t(y) * canvasWidth * 4], &drawn->rgba[size_t(y) * drawnWidth * 4], rowBytes);
  }
  return out;
}

std::optional<std::string> SharedImages::encodeJpeg(const Image& image, double quality) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  if (image.rgba.size() != size_t(image.width) * image.height * 4) return std::nullopt;
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  int q = std::clamp(int(std::lround(quality * 100)), 1, 100);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int status = tjCompress2(handle, image.rgba.data(), image.width, image.width * 4, image.height, TJPF_RGBX, &buffer,
                           &size, TJSAMP_420, q, TJFLAG_ACCURATEDCT);
  std::optional<std::string> bytes;
  if (status == 0 && buffer) bytes = std::string(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  tjDestroy(handle);
  return bytes;
}

}  // namespace orvik::platform
