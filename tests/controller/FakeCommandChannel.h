#pragma once
// A live session for one feature part of the controller model: records what
// the part sends and pauses for, answers each command from a script and
// leaves the message the model's sender would, and fails to open with a
// reason in the last message when told to.

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/Observation.h"
#include "controller/model/TaskStarter.h"
#include "core/concurrency/Tasks.h"

namespace vantrel::test {

// A part's pause on a test's clock: false when it was cancelled.
inline asio::awaitable<bool> pauseOn(Sleeper& sleeper, std::chrono::steady_clock::duration delay) {
  return pauseFor(sleeper, delay);
}

class FakeCommandChannel : public ModelCommandChannel {
 public:
  struct Sent {
    std::string type;
    JSONObject payload;
    std::string status;
  };

  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};

  bool live = true;
  // When set, the session does not open and this is the reason.
  std::optional<std::string> openFailure;
  std::vector<Sent> sent;
  std::vector<std::chrono::steady_clock::duration> waits;
  std::optional<std::string> resultSummary;
  // The record for a command; absent: it never completed.
  std::function<std::optional<RemoteCommand>(const Sent&)> answer = [](const Sent&) { return succeeded({}); };

  static std::optional<RemoteCommand> succeeded(JSONObject result) {
    RemoteCommand record;
    record.status = "succeeded";
    record.result = std::move(result);
    return record;
  }
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> types;
    for (const auto& command : sent) types.push_back(command.type);
    return types;
  }

  bool isSessionLive() const override { return live; }
  asio::awaitable<bool> ensureActiveSession() override {
    if (openFailure) {
      lastMessage.set(*openFailure);
      co_return false;
    }
    live = true;
    co_return true;
  }
  // A record is kept as the wire would carry it.
  asio::awaitable<std::optional<RemoteCommand>> sendCommand(ControllerCommand command, std::string successMessage, bool,
                                                            int, std::optional<std::string>) override {
    sent.push_back(Sent{std::string(commandType(command)), encodeCommand(command), successMessage});
    auto record = answer(sent.back());
    if (record) {
      lastMessage.set(record->status == "failed" ? "Command failed: " + resultSummary.value_or("unknown error")
                                                 : successMessage);
    }
    co_return record;
  }
  std::optional<std::string> lastCommandResultSummaryText() const override { return resultSummary; }
  asio::awaitable<bool> wait(std::chrono::steady_clock::duration delay) override {
    waits.push_back(delay);
    co_return true;
  }
};

}  // namespace vantrel::test
