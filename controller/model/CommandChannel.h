#pragma once
// The live session as the model's feature parts use it: opened on demand,
// commands sent through it and their records awaited, pauses on the model's
// sleeper. The sessions part sends the commands and implements it; the
// parts hold it by reference.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/model/CommandRecords.h"
#include "core/model/Commands.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

class ModelCommandChannel {
 public:
  virtual ~ModelCommandChannel() = default;

  virtual bool isSessionLive() const = 0;
  // True once a session is active; otherwise the reason is in the model's
  // last message.
  virtual asio::awaitable<bool> ensureActiveSession() = 0;
  // The command's final record when `awaitsResult`, else the one enqueued;
  // absent when it could not be sent (the reason is in the last message).
  // Only for that session when `expectedSessionId` is given.
  virtual asio::awaitable<std::optional<RemoteCommand>> sendCommand(ControllerCommand command,
                                                                    std::string successMessage, bool awaitsResult,
                                                                    int resultPollLimit,
                                                                    std::optional<std::string> expectedSessionId) = 0;
  // The summary of the last command's result, for log lines.
  virtual std::optional<std::string> lastCommandResultSummaryText() const = 0;
  // False when the pause was cancelled.
  virtual asio::awaitable<bool> wait(std::chrono::steady_clock::duration delay) = 0;
};

}  // namespace vantrel
