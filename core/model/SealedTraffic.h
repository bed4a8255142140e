#pragma once
// The two end-to-end sealed forms that cross a control plane: encrypted
// commands (sealed by a controller with the session command key) and fallback
// screen frames (sealed by the host for the session's controller).

#include <optional>
#include <string>
#include <string_view>

#include "core/identity/SessionCrypto.h"
#include "core/model/Commands.h"

namespace vantrel {

// "<inner type>-<random UUID>": the command id and idempotency key of one
// command; the host's low-latency path recognises input kinds by the prefix.
std::string makeCommandKey(std::string_view innerType);

// Why a command was not sealed: the sealing's own error, or absent when the
// plaintext would not encode (a payload holding NaN or nested too deep).
struct CommandSealingError {
  std::optional<VantrelSessionCryptoError> crypto;
};

// Seals {type, payload, sessionId, commandId, idempotencyKey, sentAt} with the
// session command key and wraps it for sending. `key` serves as both command
// id and idempotency key; `sentAt` is the fractional ISO 8601 time of sending.
// Every sender seals through here.
Result<EnqueueCommandPayload, CommandSealingError> makeEncryptedCommand(const VantrelSessionCommandCrypto& crypto,
                                                                        std::string_view senderPublicKey,
                                                                        std::string type, JSONObject payload,
                                                                        std::string sessionId, std::string key,
                                                                        std::string sentAt);

// Turns the plain frame of the host's capture into the sealed form for the
// controller whose key is `controllerPublicKey` (salt: the session id).
// Sizes and capturedAt are kept; a plain frame whose image is not base64
// fails like a sealing failure.
SessionCryptoResult<ScreenFramePayload> sealScreenFramePayload(const ScreenFramePayload& plain,
                                                               const DeviceIdentity& host,
                                                               std::string_view controllerPublicKey,
                                                               std::string_view sessionId);

}  // namespace vantrel
