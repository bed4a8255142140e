#pragma once
// A date relative to now in English, as the host's status lines and the
// controller's screens both show it.

#include <chrono>
#include <string>

namespace vantrel {

// Short units ("5 sec. ago", "2 hr. ago") or full units ("5 seconds ago",
// "in 2 hours"); the largest unit that fits, counted down to whole units.
std::string relativeTimeText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                             bool shortUnits);

}  // namespace vantrel
