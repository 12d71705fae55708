#pragma once
// Pictures of one window: the system screen-capture tool writes a PNG into a
// temporary file, a conversion step turns it into JPEG bytes, and the file
// is removed in every case.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Images.h"

namespace orvik::WindowPicture {

// One run of the screen-capture tool; a hung tool is killed after this.
inline constexpr std::chrono::seconds captureTimeout{5};
// Longest side of a "capture" picture.
inline constexpr int kCaptureLongestSide = 1400;
inline constexpr double kJpegQuality = 0.8;

// Receives the location of the captured PNG; returns the bytes to hand back.
using Convert = std::function<std::optional<std::string>(const std::string& path)>;

// The arguments of one tool run: no sound, no shadow, no resolution
// metadata, PNG, that window only, into `path`.
std::vector<std::string> captureArguments(uint32_t windowNumber, const std::string& path);

// Captures window `number` into "<tmp>/orvik-capture-<UUID>.png", converts
// it when the tool succeeded, removes the file whatever happened.
std::optional<std::string> png(uint32_t number, const Convert& convert);

// Runs the tool with standard input, output and error on the null device;
// true when it exited 0 within captureTimeout.
bool screencapture(const std::vector<std::string>& arguments);

// The "capture" conversion: at most 1400 pixels on the longest side, JPEG.
std::optional<std::string> jpeg(const std::string& path);

// The "app-screenshot" conversion: the picture scaled to `drawnWidth` ×
// `drawnHeight` at the top left of a black canvas, JPEG.
Convert canvas(int canvasWidth, int canvasHeight, int drawnWidth, int drawnHeight);

// JPEG bytes of a bitmap at quality 0.8.
std::optional<std::string> encode(const platform::Image& image);

}  // namespace orvik::WindowPicture
