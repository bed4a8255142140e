#pragma once
// The one text form of a point in time that leaves the process:
// 2025-03-14T09:26:53.589Z (UTC, milliseconds). Reading also takes a fraction
// of 1 to 9 digits, a numeric offset ("+01:00"), and the same text without a
// fraction.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::VantrelISO8601 {

using TimePoint = std::chrono::system_clock::time_point;

// Fractional form in UTC, milliseconds rounded down. Never fails.
std::string format(TimePoint time);

// The fractional form first, then the plain form; absent for anything else
// (a date alone, a space for "T", a missing zone, an out-of-range field).
std::optional<TimePoint> parse(std::string_view text);

// The internet date-time with whole seconds, 2026-01-02T03:04:05Z, as the
// local authorization records write dates: the fraction is dropped on
// writing and refused on reading (a numeric offset is read).
std::string formatWholeSeconds(TimePoint time);
std::optional<TimePoint> parseWholeSeconds(std::string_view text);

// A formatter for components that stamp often. It writes the fractional form
// and reads only the fractional form, as `format` writes it.
class Formatter {
 public:
  std::string format(TimePoint time) const;
  std::optional<TimePoint> parse(std::string_view text) const;
};

Formatter makeFormatter();

}  // namespace vantrel::VantrelISO8601
