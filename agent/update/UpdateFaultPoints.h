#pragma once
// Each durable step of the update machinery (a record written, an entry
// renamed, swapped or removed) reports itself here. Builds with test hooks
// print the steps and can end the process with SIGKILL right after a chosen
// one, so crash recovery is tested against a real kill:
//   VANTREL_UPDATE_STEP_TRACE=1        "VANTREL_UPDATE_DURABLE_STEP <n> <name>" on stderr
//   VANTREL_UPDATE_FAULT_AFTER_STEP=n  trace, then SIGKILL after step n
// Other builds ignore both.

#include <string_view>

namespace vantrel {

void updateDurableStepReached(std::string_view name);

// True in builds that carry the test hooks.
bool updateTestHooksBuilt();

}  // namespace vantrel
