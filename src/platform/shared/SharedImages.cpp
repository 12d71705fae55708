/*
 * Reads PNG pictures, scales them and encodes JPEG. Each PNG goes through openPng, which caps its
 * dimensions, and is decoded to 8-bit RGB. Scaling uses libswscale and writes full-range BT.601
 * YCbCr 4:2:0 planes, and libturbojpeg compresses either RGB or those planes. Every output plane
 * set comes from emptyPlanes, whose padding lets the encoder read past the visible rows. thumbnail
 * streams decoded rows to the scaler band by band, and canvas places a scaled picture at the top
 * left of a black canvas. Failures come back as none.
 */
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

#include "support/IntegerConversion.h"

namespace orvik::platform {
namespace {

// Far beyond any window picture; keeps a hostile header from asking for
// gigabytes.
constexpr uint32_t kMaxSide = 32768;
// 160 million pixels, about 480 MB as RGB. The side limit alone would still allow 32768 × 32768,
// so both are checked.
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

// Returns none for an unopenable file, a library failure, an unreadable header, a zero side or too
// many pixels. The result owns both the file and the context, so the file stays open for later
// decoding.
std::optional<OpenPng> openPng(const std::string& path) {
  OpenPng png;
  png.file.reset(std::fopen(path.c_str(), "rb"));
  if (!png.file) return std::nullopt;
  png.ctx.reset(spng_ctx_new(0));
  if (!png.ctx) return std::nullopt;
  // With SPNG_CRC_USE, checksum mismatches in critical and ancillary chunks are ignored and their
  // data is used.
  spng_set_crc_action(png.ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_image_limits(png.ctx.get(), kMaxSide, kMaxSide);
  // Caps a single chunk at 16 MiB and the chunk data kept in memory at 64 MiB.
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

// Rounds up, as 4:2:0 chroma does for odd sides: half(5) is 3.
int half(int n) { return (n + 1) / 2; }

// RGB must be exactly width × height × 3 bytes. Planes may be larger than needed, because
// emptyPlanes adds slack, but not smaller: 5 × 3 needs 15 luma bytes and 3 × 2 = 6 bytes per
// chroma plane.
bool wellFormed(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  size_t pixels = size_t(image.width) * image.height;
  if (image.layout == Image::Layout::RGB) return image.rgb.size() == pixels * 3;
  size_t chroma = size_t(half(image.width)) * half(image.height);
  return image.y.size() >= pixels && image.cb.size() >= chroma && image.cr.size() >= chroma;
}

// The JPEG encoder reads whole MCU blocks (16 × 16 luma pixels), so each plane
// carries slack past its last row.
constexpr size_t kPlaneSlackRows = 16;

// Bytes past the end of a scaler input that its vector code may read.
constexpr size_t kScalerInputSlack = 256;

Image emptyPlanes(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.layout = Image::Layout::YCbCr420;
  // Rows are exactly width bytes with no padding, matching the strides that scaled, thumbnail and
  // encodeJpeg pass.
  image.y.assign(size_t(width) * (height + kPlaneSlackRows) + 64, 0);
  image.cb.assign(size_t(half(width)) * (half(height) + kPlaneSlackRows) + 64, 128);
  image.cr.assign(image.cb.size(), 128);
  return image;
}

}  // namespace

// Only the header is read, so no pixels are decoded.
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
  // Window pictures are opaque: any alpha channel is dropped.
  if (spng_decoded_image_size(png->ctx.get(), SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
  Image image;
  image.width = static_cast<int>(png->header.width);
  image.height = static_cast<int>(png->header.height);
  // The library's size must equal tight RGB rows, the layout the scaler and encoder are given.
  if (size != size_t(image.width) * image.height * 3) return std::nullopt;
  // The scaler's vector code reads a little past the last pixel of its
  // input; the slack keeps that read inside the allocation.
  image.rgb.reserve(size + kScalerInputSlack);
  // A resize within the reserved capacity does not reallocate, so the slack stays allocated past
  // size().
  image.rgb.resize(size);
  if (spng_decode_image(png->ctx.get(), image.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  return image;
}

// Converts RGB or 4:2:0 input into fresh 4:2:0 planes of the target size.
std::optional<Image> SharedImages::scaled(const Image& image, int width, int height) {
  if (width <= 0 || height <= 0 || !wellFormed(image)) return std::nullopt;
  bool fromRgb = image.layout == Image::Layout::RGB;
  // Lanczos: the sharpest of the scaler's filters, for text, which is most
  // of what a window shows.
  std::unique_ptr<SwsContext, SwsFree> ctx(sws_getContext(image.width, image.height,
                                                           fromRgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P, width,
                                                           height, AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr, nullptr,
                                                           nullptr));
  if (!ctx) return std::nullopt;
  // JPEG's colour planes are full range with the BT.601 matrix.
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // Both sides are full range (the two 1s), with brightness 0 and contrast and saturation at 1.0
  // in 16.16 fixed point.
  sws_setColorspaceDetails(ctx.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
  Image out = emptyPlanes(width, height);
  const uint8_t* source[4] = {nullptr, nullptr, nullptr, nullptr};
  int sourceStride[4] = {0, 0, 0, 0};
  if (fromRgb) {
    source[0] = image.rgb.data();
    sourceStride[0] = image.width * 3;
  } else {
    source[0] = image.y.data();
    source[1] = image.cb.data();
    source[2] = image.cr.data();
    sourceStride[0] = image.width;
    sourceStride[1] = sourceStride[2] = half(image.width);
  }
  uint8_t* target[4] = {out.y.data(), out.cb.data(), out.cr.data(), nullptr};
  const int targetStride[4] = {width, half(width), half(width), 0};
  // sws_scale returns the number of output rows written; anything short of the full height counts
  // as failure.
  if (sws_scale(ctx.get(), source, sourceStride, 0, image.height, target, targetStride) != height) return std::nullopt;
  return out;
}

std::optional<Image> SharedImages::thumbnail(const std::string& path, int maxPixelSize) {
  if (maxPixelSize <= 0) return std::nullopt;
  auto png = openPng(path);
  if (!png) return std::nullopt;
  int width = static_cast<int>(png->header.width);
  int height = static_cast<int>(png->header.height);
  int longest = std::max(width, height);
  // For 1920 × 1080 with maxPixelSize 256, the factor is 0.1333, giving 256 × 144.
  double factor = double(maxPixelSize) / longest;
  // The shorter side scales to at most maxPixelSize, so it always fits.
  int targetWidth = width >= height ? maxPixelSize : std::max(1, support::roundedInteger<int>(width * factor).value_or(1));
  int targetHeight = height >= width ? maxPixelSize : std::max(1, support::roundedInteger<int>(height * factor).value_or(1));

  // Rows go from the decoder to the scaler a band at a time, so the full
  // picture is never held in memory at once.
  size_t size = 0;
  if (spng_decoded_image_size(png->ctx.get(), SPNG_FMT_RGB8, &size) != 0) return std::nullopt;
  // Progressive mode only starts the decode; rows are then pulled one at a time with
  // spng_decode_row.
  if (spng_decode_image(png->ctx.get(), nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) != 0) return std::nullopt;
  // The scaler is built for the full source height because it receives the source as successive
  // slices.
  std::unique_ptr<SwsContext, SwsFree> ctx(sws_getContext(width, height, AV_PIX_FMT_RGB24, targetWidth, targetHeight,
                                                           AV_PIX_FMT_YUV420P, SWS_LANCZOS, nullptr, nullptr, nullptr));
  if (!ctx) return std::nullopt;
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(ctx.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
  Image out = emptyPlanes(targetWidth, targetHeight);
  uint8_t* target[4] = {out.y.data(), out.cb.data(), out.cr.data(), nullptr};
  const int targetStride[4] = {targetWidth, half(targetWidth), half(targetWidth), 0};

  constexpr int kBand = 32;
  size_t rowBytes = size_t(width) * 3;
  // One band of tight RGB rows plus the scaler's read slack, reused for every band.
  std::vector<uint8_t> band(rowBytes * kBand + kScalerInputSlack);
  for (int first = 0; first < height; first += kBand) {
    // The last band may be short: a height of 100 gives bands of 32, 32, 32 and 4.
    int rows = std::min(kBand, height - first);
    for (int row = 0; row < rows; ++row) {
      int status = spng_decode_row(png->ctx.get(), &band[row * rowBytes], rowBytes);
      // The library reports SPNG_EOI as it hands out the last row, so that status is a success
      // only on the final row.
      if (status != 0 && !(status == SPNG_EOI && first + row == height - 1)) return std::nullopt;
    }
    const uint8_t* source[4] = {band.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {int(rowBytes), 0, 0, 0};
    // first tells the scaler where the slice sits in the source. Slices must arrive in order from
    // the top, because the scaler carries state between calls.
    sws_scale(ctx.get(), source, sourceStride, first, rows, target, targetStride);
  }
  return out;
}

std::optional<Image> SharedImages::canvas(const Image& image, int canvasWidth, int canvasHeight, int drawnWidth,
                                          int drawnHeight) {
  if (canvasWidth <= 0 || canvasHeight <= 0) return std::nullopt;
  Image out = emptyPlanes(canvasWidth, canvasHeight);
  // Fresh planes are opaque black: no light, neutral colour.
  if (drawnWidth <= 0 || drawnHeight <= 0) return out;
  auto drawn = scaled(image, drawnWidth, drawnHeight);
  if (!drawn) return std::nullopt;
  // Copies the top-left overlap of two planes row by row. A drawing larger than the canvas is
  // clipped, and where it is smaller the rest stays black.
  auto copy = [](const std::vector<uint8_t>& from, int fromWidth, int fromHeight, std::vector<uint8_t>& to, int toWidth,
                 int toHeight) {
    size_t columns = size_t(std::min(fromWidth, toWidth));
    for (int row = 0; row < std::min(fromHeight, toHeight); ++row) {
      std::memcpy(&to[size_t(row) * toWidth], &from[size_t(row) * fromWidth], columns);
    }
  };
  copy(drawn->y, drawnWidth, drawnHeight, out.y, canvasWidth, canvasHeight);
  // Chroma sides are half the luma sides rounded up, so a 101 × 51 drawing copies 51 × 26 chroma
  // samples.
  copy(drawn->cb, half(drawnWidth), half(drawnHeight), out.cb, half(canvasWidth), half(canvasHeight));
  copy(drawn->cr, half(drawnWidth), half(drawnHeight), out.cr, half(canvasWidth), half(canvasHeight));
  return out;
}

std::optional<std::string> SharedImages::encodeJpeg(const Image& image, double quality) {
  if (!wellFormed(image)) return std::nullopt;
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  // Quality 0.75 becomes 75, and any value is held to the range 1 to 100.
  int q = support::roundedInteger<int>(std::clamp(quality, 0.01, 1.0) * 100).value_or(80);  // NaN: the default
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int status = -1;
  if (image.layout == Image::Layout::RGB) {
    // RGB input is also subsampled to 4:2:0, matching the planar path.
    status = tjCompress2(handle, image.rgb.data(), image.width, image.width * 3, image.height, TJPF_RGB, &buffer, &size,
                         TJSAMP_420, q, TJFLAG_ACCURATEDCT);
  } else {
    const unsigned char* planes[3] = {image.y.data(), image.cb.data(), image.cr.data()};
    // The strides are emptyPlanes' tight rows, and its slack rows let the encoder read whole
    // blocks at the bottom edge.
    int strides[3] = {image.width, half(image.width), half(image.width)};
    status = tjCompressFromYUVPlanes(handle, planes, image.width, strides, image.height, TJSAMP_420, &buffer, &size, q,
                                     TJFLAG_ACCURATEDCT);
  }
  std::optional<std::string> bytes;
  // The library allocates the output; it is copied into the string, and the buffer and handle are
  // then released on every path.
  if (status == 0 && buffer) bytes = std::string(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  tjDestroy(handle);
  return bytes;
}

}  // namespace orvik::platform
