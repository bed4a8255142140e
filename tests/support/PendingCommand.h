#pragma once
// A command run as the command routes run it, with a deferral open: its
// outcome is there at once, or once the steps it left have run as the
// test's clock moves.

#include <functional>
#include <memory>
#include <optional>

#include "core/services/CommandExecution.h"

namespace vantrel::test {

class PendingCommand {
 public:
  explicit PendingCommand(const std::function<CommandOutcome()>& command)
      : answered_(std::make_shared<std::optional<CommandOutcome>>()) {
    runCommandThenAnswer(command, [answered = answered_](CommandOutcome outcome) { *answered = std::move(outcome); });
  }

  bool answered() const { return answered_->has_value(); }
  // The outcome; an empty failed one while unanswered, so a test reads why.
  CommandOutcome outcome() const { return answered_->value_or(CommandOutcome{"unanswered", {}}); }

 private:
  std::shared_ptr<std::optional<CommandOutcome>> answered_;
};

}  // namespace vantrel::test
