#include "core/util/RelativeTimeText.h"

#include <cmath>

namespace vantrel {

std::string relativeTimeText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                             bool shortUnits) {
  using namespace std::chrono;
  const double seconds = duration<double>(now - date).count();
  const bool future = seconds < 0;
  const double magnitude = std::fabs(seconds);
  struct Unit {
    double seconds;
    const char* shortName;
    const char* singular;
    const char* plural;
  };
  static const Unit units[] = {{7 * 86400.0, "wk.", "week", "weeks"},
                               {86400.0, "day", "day", "days"},
                               {3600.0, "hr.", "hour", "hours"},
                               {60.0, "min.", "minute", "minutes"},
                               {1.0, "sec.", "second", "seconds"}};
  const Unit* unit = &units[4];
  for (const Unit& candidate : units) {
    if (magnitude >= candidate.seconds) {
      unit = &candidate;
      break;
    }
  }
  const auto count = static_cast<long long>(magnitude / unit->seconds);
  std::string name;
  if (shortUnits) {
    name = unit->shortName;
    if (name == "day" && count != 1) name = "days";
  } else {
    name = count == 1 ? unit->singular : unit->plural;
  }
  const std::string amount = std::to_string(count) + " " + name;
  return future ? "in " + amount : amount + " ago";
}

}  // namespace vantrel
