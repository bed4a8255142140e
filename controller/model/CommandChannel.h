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
  virtual asio::awaitable<std::optional<RemoteCommand>> sendCommand(HostCommand command, std::string successMessage,
                                                                    bool awaitsResult, int resultPollLimit,
                                                                    std::optional<std::string> expectedSessionId) = 0;
  // The same for a record that does not name its own type (the phone media
  // upload's, whose finish and cancel share one) or lives with its feature
  // (Codex's): the type, and the payload as the record's encoder wrote it.
  virtual asio::awaitable<std::optional<RemoteCommand>> sendCommand(std::string type, JSONObject payload,
                                                                    std::string successMessage, bool awaitsResult,
                                                                    int resultPollLimit,
                                                                    std::optional<std::string> expectedSessionId) = 0;
  // The summary of the last command's result, for log lines.
  virtual std::optional<std::string> lastCommandResultSummaryText() const = 0;
  // False when the pause was cancelled.
  virtual asio::awaitable<bool> wait(std::chrono::steady_clock::duration delay) = 0;
};

}  // namespace vantrel
