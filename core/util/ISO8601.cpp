#include "core/util/ISO8601.h"

#include <cstdint>

namespace vantrel::VantrelISO8601 {

namespace {

using namespace std::chrono;
// Named here: a unity batch may hold a `nanoseconds` of the enclosing namespace.
using std::chrono::nanoseconds;

enum class Form { fractional, plain };

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|±HH:MM); the fraction is required in the
// fractional form and refused in the plain form.
std::optional<TimePoint> parseForm(std::string_view text, Form form) {
  int year, month, day, hour, minute, second;
  if (!readDigits(text, 0, 4, year) || !expect(text, 4, '-') || !readDigits(text, 5, 2, month) ||
      !expect(text, 7, '-') || !readDigits(text, 8, 2, day) || !expect(text, 10, 'T') ||
      !readDigits(text, 11, 2, hour) || !expect(text, 13, ':') || !readDigits(text, 14, 2, minute) ||
      !expect(text, 16, ':') || !readDigits(text, 17, 2, second))
    return std::nullopt;
  std::size_t pos = 19;

  nanoseconds fraction{0};
  bool hasFraction = expect(text, pos, '.');
  if (hasFraction != (form == Form::fractional)) return std::nullopt;
  if (hasFraction) {
    ++pos;
    std::size_t digits = 0;
    std::int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    fraction = nanoseconds{nanos};
  }

  minutes offset{0};
  if (expect(text, pos, 'Z')) {
    ++pos;
  } else if (expect(text, pos, '+') || expect(text, pos, '-')) {
    bool negative = text[pos] == '-';
    int offsetHours, offsetMinutes;
    if (!readDigits(text, pos + 1, 2, offsetHours) || !expect(text, pos + 3, ':') ||
        !readDigits(text, pos + 4, 2, offsetMinutes))
      return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offset = hours{offsetHours} + minutes{offsetMinutes};
    if (negative) offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second (":60") is refused: the system clock has no place for it.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;

  // The clock counts nanoseconds in 64 bits (years 1677 to 2262); a text
  // outside that span is refused instead of overflowing.
  sys_seconds whole = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} - offset;
  constexpr auto earliest = ceil<seconds>(system_clock::time_point::min()) + seconds{1};
  constexpr auto latest = floor<seconds>(system_clock::time_point::max()) - seconds{1};
  if (whole < earliest || whole > latest) return std::nullopt;
  return time_point_cast<system_clock::duration>(whole) + duration_cast<system_clock::duration>(fraction);
}

void appendPadded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string format(TimePoint time) {
  auto millis = floor<milliseconds>(time);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss clock{millis - day};

  std::string out;
  out.reserve(24);
  appendPadded(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendPadded(out, clock.hours().count(), 2);
  out += ':';
  appendPadded(out, clock.minutes().count(), 2);
  out += ':';
  appendPadded(out, clock.seconds().count(), 2);
  out += '.';
  appendPadded(out, clock.subseconds().count(), 3);
  out += 'Z';
  return out;
}

std::optional<TimePoint> parse(std::string_view text) {
  if (auto time = parseForm(text, Form::fractional)) return time;
  return parseForm(text, Form::plain);
}

std::string formatWholeSeconds(TimePoint time) {
  std::string text = format(floor<seconds>(time));
  // "…:SS.000Z" → "…:SSZ"
  text.erase(text.size() - 5, 4);
  return text;
}

std::optional<TimePoint> parseWholeSeconds(std::string_view text) { return parseForm(text, Form::plain); }

std::string Formatter::format(TimePoint time) const { return VantrelISO8601::format(time); }

std::optional<TimePoint> Formatter::parse(std::string_view text) const { return parseForm(text, Form::fractional); }

Formatter makeFormatter() { return Formatter{}; }

}  // namespace vantrel::VantrelISO8601
