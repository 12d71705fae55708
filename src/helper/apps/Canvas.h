#pragma once
// The 1280 × 800 canvas that every app-* coordinate lives in: a window is
// scaled into it with its aspect ratio kept, from its top-left corner.
#include "platform/Geometry.h"

namespace orvik::Canvas {

inline constexpr platform::Size size{1280, 800};

// Whether a point given in canvas coordinates lies on the canvas; NaN does
// not.
inline bool contains(double x, double y) { return x >= 0 && y >= 0 && x < size.width && y < size.height; }

}  // namespace orvik::Canvas
