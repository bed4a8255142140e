#include "agent/commands/HostLowLatencyInputFastPath.h"

#include <mutex>

#include "agent/commands/CommandPayloadValidation.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/SerialQueue.h"
#include "core/model/Commands.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/InputCommandKind.h"

namespace vantrel {

namespace {

class SessionFastPath final : public LowLatencyInputFastPath {
 public:
  SessionFastPath(HostLowLatencyInputFastPath& owner, std::string sessionId)
      : owner_(owner), sessionId_(std::move(sessionId)) {}
  bool handleDirectCommandMessage(std::string_view bytes,
                                  const std::optional<std::string>& pinnedControllerPublicKey) override {
    return owner_.handleDirectCommandMessage(bytes, pinnedControllerPublicKey, sessionId_);
  }

 private:
  HostLowLatencyInputFastPath& owner_;
  std::string sessionId_;
};

}  // namespace

// Everything below is touched only from the serial dispatch; the reader is
// shared with the executor and guards itself.
struct HostLowLatencyInputFastPath::State {
  std::shared_ptr<SealedCommandReader> reader;
  CommandHandlers& handlers;
  InputHoldRegistry& inputHolds;
  TypingSurfaceRoute typingSurface;
  std::weak_ptr<State> self;

  // The opened command's record, when it may run here.
  std::optional<HostCommand> unwrap(const VantrelDirectCommandMessage& message, const std::string& pinned);
  void typeKeyboardText(const KeyboardTextCommand& command);
  void perform(const VantrelDirectCommandMessage& message, const std::string& pinned);
};

std::optional<HostCommand> HostLowLatencyInputFastPath::State::unwrap(const VantrelDirectCommandMessage& message,
                                                                      const std::string& pinned) {
  // Unlike the full path, the fast path never opens an unpinned sender's input.
  if (pinned.empty()) return std::nullopt;
  auto prepared = reader->prepare(message.payload, message.sessionId, pinned);
  if (!prepared) return std::nullopt;
  auto envelope = SealedCommandReader::open(prepared.value());
  if (!envelope) return std::nullopt;
  // Judged before the replay id is used up.
  auto checked = checkCommand(envelope->type, envelope->payload);
  if (!checked) return std::nullopt;
  auto kind = VantrelInputCommandKind::fromRawValue(envelope->type);
  // Admitted under a fast kind but sealed as another command: never run here.
  if (!kind || !kind->isLowLatencyEligible() || !checked.value()) return std::nullopt;
  if (reader->admit(envelope.value(), message.sessionId)) return std::nullopt;
  return std::move(checked).value();
}

void HostLowLatencyInputFastPath::State::perform(const VantrelDirectCommandMessage& message,
                                                 const std::string& pinned) {
  auto command = unwrap(message, pinned);
  if (!command) return;
  const CommandSessionId sessionId = message.sessionId;
  {
    std::lock_guard<std::recursive_mutex> guard(inputHolds.lock());
    inputHolds.record(sessionId);
  }
  if (const auto* text = std::get_if<KeyboardTextCommand>(&*command)) {
    typeKeyboardText(*text);
  } else {
    performCommand(handlers, *command, sessionId);
  }
}

void HostLowLatencyInputFastPath::State::typeKeyboardText(const KeyboardTextCommand& command) {
  if (!typingSurface.shown || !typingSurface.mainActor || !typingSurface.shown()) {
    handlers.typeKeyboardText(command);
    return;
  }
  typingSurface.mainActor->post([weak = self, command] {
    auto state = weak.lock();
    if (!state) return;
    try {
      state->handlers.typeKeyboardText(command);
    } catch (...) {
      // Fire-and-forget, as on the queue.
    }
  });
}

HostLowLatencyInputFastPath::HostLowLatencyInputFastPath(std::shared_ptr<SealedCommandReader> reader,
                                                         CommandHandlers& handlers, InputHoldRegistry& inputHolds,
                                                         SerialQueue& queue, TypingSurfaceRoute typingSurface)
    : state_(std::make_shared<State>(State{std::move(reader), handlers, inputHolds, std::move(typingSurface), {}})),
      queue_(queue) {
  state_->self = state_;
}

HostLowLatencyInputFastPath::~HostLowLatencyInputFastPath() = default;

bool HostLowLatencyInputFastPath::handleDirectCommandMessage(
    std::string_view bytes, const std::optional<std::string>& pinnedControllerPublicKey,
    const std::string& publisherSessionId) {
  try {
    auto message = lowLatencyInputCommand(bytes);
    if (!message || message->sessionId != publisherSessionId) return false;
    std::weak_ptr<State> weak = state_;
    queue_.post([weak, message = std::move(*message), pinned = pinnedControllerPublicKey.value_or("")] {
      auto state = weak.lock();
      if (!state) return;
      try {
        state->perform(message, pinned);
      } catch (...) {
        // Input is fire-and-forget: a failure drops the message, never the queue.
      }
    });
    return true;
  } catch (...) {
    return false;
  }
}

std::unique_ptr<LowLatencyInputFastPath> HostLowLatencyInputFastPath::forSession(std::string sessionId) {
  return std::make_unique<SessionFastPath>(*this, std::move(sessionId));
}

}  // namespace vantrel
