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

  std::optional<VantrelPlainCommandEnvelope> unwrap(const VantrelDirectCommandMessage& message,
                                                    const std::string& pinned);
  void typeKeyboardText(const JSONObject& payload);
  void perform(const VantrelDirectCommandMessage& message, const std::string& pinned);
};

std::optional<VantrelPlainCommandEnvelope> HostLowLatencyInputFastPath::State::unwrap(
    const VantrelDirectCommandMessage& message, const std::string& pinned) {
  // Unlike the full path, the fast path never opens an unpinned sender's input.
  if (pinned.empty()) return std::nullopt;
  auto prepared = reader->prepare(message.payload, message.sessionId, pinned);
  if (!prepared) return std::nullopt;
  auto envelope = SealedCommandReader::open(prepared.value());
  if (!envelope) return std::nullopt;
  // Judged before the replay id is used up.
  if (validateCommandPayload(envelope->type, envelope->payload)) return std::nullopt;
  auto kind = VantrelInputCommandKind::fromRawValue(envelope->type);
  // Admitted under a fast kind but sealed as another command: never run here.
  if (!kind || !kind->isLowLatencyEligible()) return std::nullopt;
  if (reader->admit(envelope.value(), message.sessionId)) return std::nullopt;
  return std::move(envelope).value();
}

void HostLowLatencyInputFastPath::State::perform(const VantrelDirectCommandMessage& message,
                                                 const std::string& pinned) {
  auto envelope = unwrap(message, pinned);
  if (!envelope) return;
  auto kind = VantrelInputCommandKind::fromRawValue(envelope->type);
  if (!kind) return;
  const CommandSessionId sessionId = message.sessionId;
  {
    std::lock_guard<std::recursive_mutex> guard(inputHolds.lock());
    inputHolds.record(sessionId);
  }
  const JSONObject& payload = envelope->payload;
  switch (kind->value()) {
    case VantrelInputCommandKind::keyboardText: typeKeyboardText(payload); break;
    case VantrelInputCommandKind::pointerClick: handlers.clickPointer(payload); break;
    case VantrelInputCommandKind::pointerButtonDown: handlers.pressPointerButton(payload, sessionId, true); break;
    case VantrelInputCommandKind::pointerButtonUp: handlers.pressPointerButton(payload, sessionId, false); break;
    case VantrelInputCommandKind::pointerDragMove: handlers.dragPointerMove(payload, sessionId); break;
    case VantrelInputCommandKind::pointerMove: handlers.movePointer(payload); break;
    case VantrelInputCommandKind::scroll: handlers.scroll(payload); break;
    default: break;
  }
}

void HostLowLatencyInputFastPath::State::typeKeyboardText(const JSONObject& payload) {
  if (!typingSurface.shown || !typingSurface.mainActor || !typingSurface.shown()) {
    handlers.typeKeyboardText(payload);
    return;
  }
  typingSurface.mainActor->post([weak = self, payload] {
    auto state = weak.lock();
    if (!state) return;
    try {
      state->handlers.typeKeyboardText(payload);
    } catch (...) {
      // Fire-and-forget, as on the queue.
    }
  });
}

HostLowLatencyInputFastPath::HostLowLatencyInputFastPath(TokenStore& tokenStore, CommandHandlers& handlers,
                                                         InputHoldRegistry& inputHolds, const Clock& clock,
                                                         SerialQueue& queue, TypingSurfaceRoute typingSurface)
    : HostLowLatencyInputFastPath(std::make_shared<SealedCommandReader>(&tokenStore, clock), handlers, inputHolds,
                                  queue, std::move(typingSurface)) {}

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
