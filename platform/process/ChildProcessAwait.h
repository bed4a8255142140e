#pragma once
// A child process as an awaitable. Include only from async code (pulls in
// asio's coroutine types).

#include <asio/awaitable.hpp>
#include <utility>

#include "core/concurrency/AwaitCallback.h"
#include "platform/process/ChildProcess.h"

namespace vantrel {

using ChildRun = Result<ChildExit, ChildProcessError>;

// Starts the child and resumes the awaiting coroutine on its own executor
// once the child has exited (its exit followed on `childExits`, which must
// keep running until then). Cancelling the coroutine does not stop the child:
// give it a deadline.
inline asio::awaitable<ChildRun> awaitChild(asio::io_context& childExits, ChildProcessOptions options) {
  return awaitCallback<ChildRun>(
      [&childExits, options = std::move(options)](std::function<void(ChildRun)> resume) mutable {
        auto child = RunningChild::start(childExits, std::move(options),
                                         [resume](const ChildExit& exit) { resume(ChildRun(exit)); });
        if (!child) resume(ChildRun(Unexpected{child.error()}));
      });
}

}  // namespace vantrel
