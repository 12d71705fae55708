/*
 * Plain value types for global screen geometry; a Rect may hold a negative width or height, and
 * its min/max accessors, standardized and contains all read it as spanning from x to x + width, so
 * {10,0,-10,5} covers x 0 to 10.
 */
#pragma once
// Screen geometry in global points, top-left origin.
#include <algorithm>

namespace orvik::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return std::min(x, x + width); }
  double minY() const { return std::min(y, y + height); }
  double maxX() const { return std::max(x, x + width); }
  double maxY() const { return std::max(y, y + height); }
  // The same rectangle with a non-negative size.
  Rect standardized() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }
  // Half-open bounds: {0,0,10,10} contains (0,0) but not (10,5) or (5,10).
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

}  // namespace orvik::platform
