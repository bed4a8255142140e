#include <gtest/gtest.h>

#include <chrono>

#include "core/util/RelativeTimeText.h"

namespace vantrel {
namespace {

using std::chrono::seconds;

struct RelativeCase {
  seconds age;  // negative: the date lies ahead
  bool shortUnits;
  const char* text;
};

// The largest unit that fits wins and counts whole units; only "day" has a
// short plural.
const RelativeCase kRelativeCases[] = {
    {seconds(0), true, "0 sec. ago"},
    {seconds(59), true, "59 sec. ago"},
    {seconds(60), true, "1 min. ago"},
    {seconds(3599), true, "59 min. ago"},
    {seconds(2 * 3600 + 59), true, "2 hr. ago"},
    {seconds(86400), true, "1 day ago"},
    {seconds(3 * 86400), true, "3 days ago"},
    {seconds(15 * 86400), true, "2 wk. ago"},
    {seconds(1), false, "1 second ago"},
    {seconds(5), false, "5 seconds ago"},
    {seconds(60), false, "1 minute ago"},
    {seconds(7 * 86400), false, "1 week ago"},
    {seconds(-2 * 3600), false, "in 2 hours"},
    {seconds(-90), true, "in 1 min."},
};

TEST(RelativeTimeTextTest, PicksTheLargestWholeUnit) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  for (const RelativeCase& c : kRelativeCases) {
    EXPECT_EQ(relativeTimeText(now - c.age, now, c.shortUnits), c.text) << c.age.count() << " s";
  }
}

}  // namespace
}  // namespace vantrel
