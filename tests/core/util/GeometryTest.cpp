// The rectangle arithmetic every screen and capture path shares: overlaps
// (damage clipped to a display, windows kept out of a grab), edges, and
// sides that are not numbers.
#include "core/util/Geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vantrel::test {
namespace {

TEST(GeometryTest, TheOverlapOfTwoPixelRectangles) {
  const PixelRect display{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    PixelRect other;
    PixelRect overlap;
  };
  const Case cases[] = {
      {"inside", {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"over the left and top edges", {-10, -20, 30, 40}, {0, 0, 20, 20}},
      {"over the right and bottom edges", {1900, 1070, 100, 100}, {1900, 1070, 20, 10}},
      {"covering it", {-5, -5, 4000, 3000}, display},
      {"touching the right edge only", {1920, 0, 10, 10}, {1920, 0, 0, 0}},
      {"apart", {3000, 2000, 10, 10}, {3000, 2000, 0, 0}},
      // Beyond 32 bits, as a peer's header may say: no wrap.
      {"far beyond", {std::int64_t{1} << 40, 0, 10, 10}, {std::int64_t{1} << 40, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display.intersection(c.other), c.overlap);
    EXPECT_EQ(c.other.intersection(display), c.overlap);
    EXPECT_EQ(display.intersection(c.other).isEmpty(), c.overlap.width == 0);
  }
}

TEST(GeometryTest, EdgesAndSidesThatAreNotNumbers) {
  const ScreenRect picture{10, 20, 100, 50};
  EXPECT_TRUE(picture.contains(ScreenPoint{10, 20}));
  EXPECT_FALSE(picture.contains(ScreenPoint{110, 20}));
  EXPECT_FALSE(picture.contains(ScreenPoint{10, 70}));
  EXPECT_TRUE(picture.contains(ScreenRect{10, 20, 100, 50}));
  EXPECT_FALSE(picture.contains(ScreenRect{10, 20, 100.5, 50}));
  EXPECT_DOUBLE_EQ(picture.midX(), 60);
  EXPECT_DOUBLE_EQ(picture.maxY(), 70);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE((ScreenRect{0, 0, nan, 1}).isEmpty());
  EXPECT_TRUE((ScreenRect{0, 0, 1, 0}).isEmpty());
  EXPECT_TRUE((PixelRect{0, 0, -4, 3}).isEmpty());
  EXPECT_FALSE(ScreenRect::wholeScreen().isEmpty());
  EXPECT_EQ(ScreenRect::wholeScreen(), (ScreenRect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace vantrel::test
