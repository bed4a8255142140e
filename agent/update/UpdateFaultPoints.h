#pragma once
// Each durable step of the update machinery (a record written, an entry
// renamed, swapped or removed) reports itself here. The agent watches none;
// the crash tests' own program sets an observer that prints the steps and can
// kill the process right after a chosen one.

#include <string_view>

namespace vantrel {

using UpdateDurableStepObserver = void (*)(std::string_view name);

// Set once, before any update work starts.
void setUpdateDurableStepObserver(UpdateDurableStepObserver observer);

void updateDurableStepReached(std::string_view name);

}  // namespace vantrel
