#pragma once
// Seals plaintext commands as a controller does, for the executor's tests and
// the command-path benchmark.

#include <string>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "core/model/Commands.h"
#include "core/util/ISO8601.h"

namespace vantrel::testing {

// The envelope of `plaintext` sealed by `controller` for the host whose public
// key is `hostPublicKey`, keyed to `keySession`.
inline JSONObject sealedEnvelope(const VantrelPlainCommandEnvelope& plaintext, const DeviceIdentity& controller,
                                 const std::string& hostPublicKey, const std::string& keySession) {
  auto crypto = VantrelSessionCommandCrypto::derive(controller, hostPublicKey, keySession);
  auto sealed = crypto.value().seal(bytesFromString(json::encode(plaintext).value()));
  const Bytes& bytes = sealed.value();
  return EncryptedCommandEnvelope::make(controller.publicKeyBase64URL(), base64EncodedString(bytes),
                                        static_cast<std::int64_t>(bytes.size()))
      .toJSONObject();
}

inline VantrelPlainCommandEnvelope plainCommand(std::string type, JSONObject payload, std::string sessionId,
                                                std::string replayId, VantrelISO8601::TimePoint sentAt) {
  VantrelPlainCommandEnvelope plain;
  plain.type = std::move(type);
  plain.payload = std::move(payload);
  plain.sessionId = std::move(sessionId);
  plain.commandId = "cmd-" + replayId;
  plain.idempotencyKey = std::move(replayId);
  plain.sentAt = VantrelISO8601::format(sentAt);
  return plain;
}

}  // namespace vantrel::testing
