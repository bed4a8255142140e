#pragma once
// Running one command to its outcome from a coroutine on the main actor,
// whatever the command left to finish later. Include only from async code
// (pulls in asio).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <optional>

#include "core/concurrency/AwaitCallback.h"
#include "core/concurrency/RunOn.h"
#include "core/services/CommandExecution.h"

namespace vantrel {

// Runs `command` with a deferral open, then its work on `workOn` (right here
// when absent) and its finish; resumes on the caller's executor. A command
// that left nothing gives its outcome without a suspension.
inline asio::awaitable<CommandOutcome> runCommandToEnd(std::function<CommandOutcome()> command,
                                                       std::optional<asio::any_io_executor> workOn = std::nullopt) {
  std::optional<DeferredCommandWork> deferred;
  CommandOutcome outcome;
  {
    CommandDeferral deferral;
    outcome = command();
    deferred = deferral.take();
  }
  if (!deferred) co_return outcome;
  if (deferred->work && workOn) {
    co_await runOn<bool>(*workOn, [&deferred] {
      deferred->work();
      return true;
    });
  } else if (deferred->work) {
    deferred->work();
  }
  co_return co_await awaitCallback<CommandOutcome>(
      [finish = std::move(deferred->finish)](DeferredCommandWork::Answer answer) { finish(std::move(answer)); });
}

}  // namespace vantrel
