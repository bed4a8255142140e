#include "agent/commands/HostLowLatencyInputFastPath.h"

#include <mutex>

#include "agent/commands/CommandPayloadAccess.h"
#include "agent/commands/CommandPayloadValidation.h"
#include "agent/commands/EncryptedCommandReplayCache.h"
#include "core/concurrency/MainExecutor.h"
#include "core/concurrency/SerialQueue.h"
#include "core/encoding/Base64.h"
#include "core/identity/CommandCryptoCache.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Commands.h"
#include "core/realtime/DataChannel.h"
#include "core/realtime/InputCommandKind.h"
#include "core/util/ISO8601.h"

namespace vantrel {

namespace {

constexpr auto kMaxAge = std::chrono::seconds(120);
constexpr auto kFutureSkew = std::chrono::seconds(30);

const std::string* nonEmptyString(const JSONObject& payload, std::string_view key) {
  const std::string* value = payloadString(payload, key);
  return value && !value->empty() ? value : nullptr;
}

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

// Everything below is touched only from the serial dispatch.
struct HostLowLatencyInputFastPath::State {
  TokenStore& tokenStore;
  CommandHandlers& handlers;
  InputHoldRegistry& inputHolds;
  const Clock& clock;
  TypingSurfaceRoute typingSurface;
  std::weak_ptr<State> self;
  std::optional<DeviceIdentity> identity;
  CommandCryptoCache crypto;
  EncryptedCommandReplayCache replayCache{kMaxAge};

  std::optional<VantrelPlainCommandEnvelope> unwrap(const VantrelDirectCommandMessage& message,
                                                    const std::string& pinned);
  bool fresh(const VantrelPlainCommandEnvelope& envelope, const std::string& sessionId);
  void typeKeyboardText(const JSONObject& payload);
  void perform(const VantrelDirectCommandMessage& message, const std::string& pinned);
};

std::optional<VantrelPlainCommandEnvelope> HostLowLatencyInputFastPath::State::unwrap(
    const VantrelDirectCommandMessage& message, const std::string& pinned) {
  const JSONObject& payload = message.payload;
  const std::string* encryption = nonEmptyString(payload, "encryption");
  if (!encryption || *encryption != kSessionSealingScheme) return std::nullopt;
  const std::string* contentFormat = nonEmptyString(payload, "contentFormat");
  if (!contentFormat || *contentFormat != kCommandContentFormat) return std::nullopt;
  const std::string* sender = nonEmptyString(payload, "senderPublicKey");
  // Unlike the full path, the fast path never opens an unpinned sender's input.
  if (!sender || pinned.empty() || *sender != pinned) return std::nullopt;
  const std::string* commandBase64 = nonEmptyString(payload, "commandBase64");
  if (!commandBase64 || static_cast<std::int64_t>(commandBase64->size()) > kMaxEncryptedCommandBase64Length) {
    return std::nullopt;
  }
  auto sealed = dataFromBase64(*commandBase64);
  if (!sealed) return std::nullopt;
  auto byteLengthIt = payload.find("byteLength");
  auto byteLength = byteLengthIt == payload.end()
                        ? std::nullopt
                        : exactIntFromJSONNumber(byteLengthIt->second, 0, kMaxEncryptedCommandByteLength);
  if (!byteLength || *byteLength != static_cast<std::int64_t>(sealed->size())) return std::nullopt;

  if (!identity) {
    auto loaded = DeviceIdentity::loadOrCreate(tokenStore);
    if (!loaded.ok()) return std::nullopt;
    identity = std::move(loaded.value());
  }
  auto opener = crypto.cryptoFor(*identity, *sender, message.sessionId);
  if (!opener.ok()) return std::nullopt;
  auto plaintext = opener.value().open(*sealed);
  if (!plaintext.ok()) return std::nullopt;
  auto envelope = json::decode<VantrelPlainCommandEnvelope>(stringFromBytes(plaintext.value()));
  if (!envelope.ok()) return std::nullopt;
  if (validateCommandPayload(envelope.value().type, envelope.value().payload)) return std::nullopt;
  if (!fresh(envelope.value(), message.sessionId)) return std::nullopt;
  return std::move(envelope.value());
}

bool HostLowLatencyInputFastPath::State::fresh(const VantrelPlainCommandEnvelope& envelope,
                                               const std::string& sessionId) {
  if (!envelope.sessionId || *envelope.sessionId != sessionId) return false;
  auto kind = VantrelInputCommandKind::fromRawValue(envelope.type);
  // Admitted under a fast kind but sealed as another command: never run here.
  if (!kind || !kind->isLowLatencyEligible()) return false;
  const std::optional<std::string>& replayId = envelope.idempotencyKey ? envelope.idempotencyKey : envelope.commandId;
  if (!replayId || replayId->empty()) return false;
  auto sentAt = envelope.sentAt ? VantrelISO8601::parse(*envelope.sentAt) : std::nullopt;
  if (!sentAt) return false;
  auto now = clock.wallNow();
  if (now - *sentAt > kMaxAge || *sentAt - now > kFutureSkew) return false;
  return replayCache.admit(sessionId + "|" + *replayId, *sentAt, now) == EncryptedCommandReplayCache::Verdict::accepted;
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
    : state_(std::make_shared<State>(State{tokenStore,
                                           handlers,
                                           inputHolds,
                                           clock,
                                           std::move(typingSurface),
                                           {},
                                           {},
                                           {},
                                           EncryptedCommandReplayCache(kMaxAge)})),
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
