#pragma once
// Points, sizes and rectangles of screens and pictures, in two units: whole
// pixels (captures, frames, windows and outputs of the display server) and
// real numbers (display points, or fractions of a screen, where (0, 0, 1, 1)
// is all of it). One template carries the arithmetic for both.

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace vantrel {
namespace geometry {

template <class T>
struct Point {
  T x = 0;
  T y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

template <class T>
struct Size {
  T width = 0;
  T height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

template <class T>
struct Rect {
  T x = 0;
  T y = 0;
  T width = 0;
  T height = 0;

  // The unit square: the whole screen in fractions of it.
  static constexpr Rect wholeScreen() requires std::is_floating_point_v<T> { return {0, 0, 1, 1}; }

  T maxX() const { return x + width; }
  T maxY() const { return y + height; }
  T midX() const { return x + width / 2; }
  T midY() const { return y + height / 2; }
  Size<T> size() const { return {width, height}; }
  // Also empty when a side is not a number.
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  // Left and top edges inside, right and bottom edges outside.
  bool contains(Point<T> p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool contains(const Rect& inner) const {
    return inner.x >= x && inner.y >= y && inner.maxX() <= maxX() && inner.maxY() <= maxY();
  }
  // The overlap; empty (zero size, at the overlap's corner) when there is none.
  Rect intersection(const Rect& other) const {
    const T x0 = std::max(x, other.x);
    const T y0 = std::max(y, other.y);
    const T x1 = std::min(maxX(), other.maxX());
    const T y1 = std::min(maxY(), other.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return Rect{x0, y0, 0, 0};
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace geometry

// Whole pixels. 64 bits wide: some come straight from a peer's packet
// header, and the checks on them must not wrap.
using PixelSize = geometry::Size<std::int64_t>;
using PixelRect = geometry::Rect<std::int64_t>;

// Real numbers, in whatever unit their user works in: display points, or the
// 0 ... 1 of a normalized display.
using ScreenPoint = geometry::Point<double>;
using ScreenRect = geometry::Rect<double>;

}  // namespace vantrel
