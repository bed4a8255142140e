#pragma once
// A point on a screen, in whatever unit its user works in (points, pixels or
// the 0 ... 1 of a normalized display).

namespace vantrel {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

}  // namespace vantrel
