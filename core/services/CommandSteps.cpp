#include "core/services/CommandSteps.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vantrel {
namespace {

struct StepRun : std::enable_shared_from_this<StepRun> {
  Sleeper* sleeper = nullptr;
  std::weak_ptr<void> alive;
  std::vector<CommandStep> steps;
  std::function<CommandOutcome()> last;
  std::size_t next = 0;
  DeferredCommandWork::Answer answer;

  // Runs steps up to the next pause; the outcome when the command ended.
  std::optional<CommandOutcome> runUntilPause() {
    while (next < steps.size()) {
      if (sleeper && steps[next].pauseBefore.count() > 0) return std::nullopt;
      if (auto ended = steps[next++].run()) return ended;
    }
    return last();
  }

  void pauseThenGoOn() {
    std::chrono::milliseconds pause = std::exchange(steps[next].pauseBefore, std::chrono::milliseconds::zero());
    sleeper->schedule(pause, [self = shared_from_this()](bool elapsed) {
      if (!elapsed || !self->alive.lock()) return;
      if (auto ended = self->runUntilPause()) {
        self->answer(std::move(*ended));
      } else {
        self->pauseThenGoOn();
      }
    });
  }
};

}  // namespace

CommandOutcome runCommandSteps(Sleeper* sleeper, std::weak_ptr<void> alive, std::vector<CommandStep> steps,
                               std::function<CommandOutcome()> last) {
  auto run = std::make_shared<StepRun>();
  run->sleeper = sleeper;
  run->alive = std::move(alive);
  run->steps = std::move(steps);
  run->last = std::move(last);
  const bool pauses = sleeper && std::any_of(run->steps.begin(), run->steps.end(),
                                             [](const CommandStep& step) { return step.pauseBefore.count() > 0; });
  if (pauses && !CommandDeferral::isOpen()) {
    return {std::string(commandStatus::kFailed), {{"reason", JSONValue::string(std::string(kCommandNotDeferrable))}}};
  }
  if (auto ended = run->runUntilPause()) return std::move(*ended);
  return runOrDefer({{}, [run](DeferredCommandWork::Answer answer) {
                       run->answer = std::move(answer);
                       run->pauseThenGoOn();
                     }});
}

}  // namespace vantrel
