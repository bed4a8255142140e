#include <gtest/gtest.h>

#include <chrono>

#include "core/util/ISO8601.h"

namespace vantrel {
namespace {

using namespace std::chrono;
using VantrelISO8601::TimePoint;

// 2025-03-14T09:26:53Z as seconds since the epoch (date -u -d ... +%s).
constexpr std::int64_t kPiDaySeconds = 1741944413;

TimePoint at(std::int64_t unixSeconds, std::int64_t nanos = 0) {
  return TimePoint{duration_cast<system_clock::duration>(seconds{unixSeconds} + nanoseconds{nanos})};
}

struct GoodText {
  const char* text;
  std::int64_t unixSeconds;
  std::int64_t nanos;
};

const GoodText kGoodTexts[] = {
    {"2025-03-14T09:26:53.589Z", kPiDaySeconds, 589'000'000},
    {"2025-03-14T09:26:53Z", kPiDaySeconds, 0},
    {"2025-03-14T10:26:53.589+01:00", kPiDaySeconds, 589'000'000},
    {"2025-03-14T04:56:53-04:30", kPiDaySeconds, 0},
    {"2025-03-14T09:26:53+00:00", kPiDaySeconds, 0},
    {"2025-03-14T09:26:53.5Z", kPiDaySeconds, 500'000'000},
    {"2025-03-14T09:26:53.000000001Z", kPiDaySeconds, 1},
    {"2025-03-14T09:26:53.123456789Z", kPiDaySeconds, 123'456'789},
    {"2025-03-15T00:26:53.000+15:00", kPiDaySeconds, 0},  // offset crosses midnight
    {"1970-01-01T00:00:00.000Z", 0, 0},
    {"1969-12-31T23:59:59.999Z", -1, 999'000'000},
    {"2024-02-29T00:00:00Z", 1709164800, 0},  // leap day
};

TEST(ISO8601Test, ParsesBothFormsAndOffsets) {
  for (const auto& c : kGoodTexts) {
    auto parsed = VantrelISO8601::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, at(c.unixSeconds, c.nanos)) << c.text;
  }
}

struct BadText {
  const char* text;
  const char* reason;
};

const BadText kBadTexts[] = {
    {"", "empty"},
    {"yesterday at noon", "free text"},
    {"2025-03-14", "date alone"},
    {"2025-03-14T09:26:53", "no time zone"},
    {"2025-03-14T09:26Z", "no seconds"},
    {"2025-03-14 09:26:53Z", "space instead of T"},
    {"2025-03-14t09:26:53z", "lower-case designators"},
    {"2025-03-14T09:26:53.Z", "point without digits"},
    {"2025-03-14T09:26:53.1234567891Z", "ten fraction digits"},
    {"2025-03-14T09:26:53,589Z", "comma fraction"},
    {"2025-03-14T09:26:53+0100", "offset without colon"},
    {"2025-03-14T09:26:53+01", "offset without minutes"},
    {"2025-03-14T09:26:53+24:00", "offset hour out of range"},
    {"2025-03-14T09:26:53+01:60", "offset minute out of range"},
    {"2025-03-14T09:26:53Z ", "trailing space"},
    {" 2025-03-14T09:26:53Z", "leading space"},
    {"2025-03-14T09:26:53ZZ", "trailing garbage"},
    {"20250314T092653Z", "basic format"},
    {"25-03-14T09:26:53Z", "two-digit year"},
    {"2025-3-14T09:26:53Z", "one-digit month"},
    {"2025-00-14T09:26:53Z", "month 0"},
    {"2025-13-14T09:26:53Z", "month 13"},
    {"2025-02-29T09:26:53Z", "not a leap year"},
    {"2025-04-31T09:26:53Z", "day past month end"},
    {"2025-03-00T09:26:53Z", "day 0"},
    {"2025-03-14T24:00:00Z", "hour 24"},
    {"2025-03-14T09:60:53Z", "minute 60"},
    {"2016-12-31T23:59:60Z", "leap second"},
    {"2025-03-14T09:26:5aZ", "letter in seconds"},
    {"+2025-03-14T09:26:53Z", "signed year"},
    {"9999-12-31T23:59:59.999Z", "beyond the clock's range"},
    {"0001-01-01T00:00:00Z", "before the clock's range"},
};

TEST(ISO8601Test, RefusesTextsInNeitherForm) {
  for (const auto& c : kBadTexts) {
    EXPECT_FALSE(VantrelISO8601::parse(c.text).has_value()) << c.reason << ": " << c.text;
  }
}

struct FormatCase {
  std::int64_t unixSeconds;
  std::int64_t nanos;
  const char* text;
};

const FormatCase kFormatCases[] = {
    {kPiDaySeconds, 589'000'000, "2025-03-14T09:26:53.589Z"},
    {kPiDaySeconds, 0, "2025-03-14T09:26:53.000Z"},
    {kPiDaySeconds, 589'999'999, "2025-03-14T09:26:53.589Z"},  // rounded down, never up
    {0, 0, "1970-01-01T00:00:00.000Z"},
    {-1, 999'500'000, "1969-12-31T23:59:59.999Z"},
    {1709164800, 1'000'000, "2024-02-29T00:00:00.001Z"},
};

TEST(ISO8601Test, FormatsUTCWithMilliseconds) {
  for (const auto& c : kFormatCases) {
    EXPECT_EQ(VantrelISO8601::format(at(c.unixSeconds, c.nanos)), c.text);
  }
}

TEST(ISO8601Test, RoundTripsAtMillisecondPrecision) {
  const TimePoint times[] = {
      at(kPiDaySeconds, 589'123'456),
      at(0, 1),
      at(-86'400 * 365, 999'999'999),
      at(4'102'444'799, 999'000'000),  // 2099-12-31T23:59:59.999Z
      system_clock::now(),
  };
  for (const auto& time : times) {
    auto text = VantrelISO8601::format(time);
    auto parsed = VantrelISO8601::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, floor<milliseconds>(time)) << text;
  }
}

TEST(ISO8601Test, FormatterWritesAndReadsTheFractionalFormOnly) {
  const auto formatter = VantrelISO8601::makeFormatter();
  auto time = at(kPiDaySeconds, 589'000'000);
  EXPECT_EQ(formatter.format(time), "2025-03-14T09:26:53.589Z");
  EXPECT_EQ(formatter.parse("2025-03-14T10:26:53.589+01:00"), time);
  EXPECT_FALSE(formatter.parse("2025-03-14T09:26:53Z").has_value());
}

TEST(ISO8601Test, WholeSecondFormDropsAndRefusesFractions) {
  EXPECT_EQ(VantrelISO8601::formatWholeSeconds(at(kPiDaySeconds, 999'999'999)), "2025-03-14T09:26:53Z");
  EXPECT_EQ(VantrelISO8601::formatWholeSeconds(at(-1, 500'000'000)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(VantrelISO8601::parseWholeSeconds("2025-03-14T10:26:53+01:00"), at(kPiDaySeconds));
  EXPECT_FALSE(VantrelISO8601::parseWholeSeconds("2025-03-14T09:26:53.000Z").has_value());
  EXPECT_FALSE(VantrelISO8601::parseWholeSeconds("2025-03-14T09:26:53").has_value());
}

}  // namespace
}  // namespace vantrel
