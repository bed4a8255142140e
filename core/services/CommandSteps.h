#pragma once
// A command performed as steps on the main actor with pauses between them
// (a drag's moves, the keystroke after a paste, the Codex prompt sequence).
// The pauses are timers on a sleeper, never a blocked thread: the command
// answers a placeholder and finishes later through the open deferral.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/Clock.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

struct CommandStep {
  // Waited before the step runs.
  std::chrono::milliseconds pauseBefore{0};
  // Absent: go on; an outcome ends the command with it.
  std::function<std::optional<CommandOutcome>()> run;
};

// Runs `steps` in order, then answers `last()`. `sleeper` times the pauses
// and must wake on the main actor; without one the steps run back to back.
// Steps before the first pause run at once, so a command that fails early
// answers at once. With a pause to wait and no deferral open, nothing runs
// and the command fails ("command_not_deferrable"). When `alive` has gone
// at a wake, the rest is dropped unanswered.
CommandOutcome runCommandSteps(Sleeper* sleeper, std::weak_ptr<void> alive, std::vector<CommandStep> steps,
                               std::function<CommandOutcome()> last);

}  // namespace vantrel
