#pragma once
// A point and a rectangle on a screen, in whatever unit their user works in
// (points, pixels or the 0 ... 1 of a normalized display).

#include <algorithm>

namespace vantrel {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // Left and top edges inside, right and bottom edges outside.
  bool contains(ScreenPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool contains(const ScreenRect& inner) const {
    return inner.x >= x && inner.y >= y && inner.maxX() <= maxX() && inner.maxY() <= maxY();
  }
  // The overlap; empty (zero size) when there is none.
  ScreenRect intersection(const ScreenRect& other) const {
    const double x0 = std::max(x, other.x);
    const double y0 = std::max(y, other.y);
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return ScreenRect{x0, y0, 0, 0};
    return ScreenRect{x0, y0, x1 - x0, y1 - y0};
  }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace vantrel
