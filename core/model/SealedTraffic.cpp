#include "core/model/SealedTraffic.h"

#include "core/encoding/Base64.h"
#include "core/identity/UUID.h"

namespace vantrel {

std::string makeCommandKey(std::string_view innerType) {
  std::string key(innerType);
  key += '-';
  key += randomUUIDString();
  return key;
}

Result<EnqueueCommandPayload, CommandSealingError> makeEncryptedCommand(const VantrelSessionCommandCrypto& crypto,
                                                                        std::string_view senderPublicKey,
                                                                        std::string type, JSONObject payload,
                                                                        std::string sessionId, std::string key,
                                                                        std::string sentAt) {
  VantrelPlainCommandEnvelope plain{std::move(type),  std::move(payload), std::move(sessionId), key, key,
                                    std::move(sentAt)};
  auto text = json::encode(plain);
  // A payload holding NaN is the caller's bug, reported rather than a crash.
  if (!text.ok()) return Unexpected{CommandSealingError{}};
  auto sealed = crypto.seal(bytesFromString(*text));
  if (!sealed.ok()) return Unexpected{CommandSealingError{sealed.error()}};
  auto envelope = EncryptedCommandEnvelope::make(std::string(senderPublicKey), base64EncodedString(*sealed),
                                                 static_cast<std::int64_t>(sealed->size()));
  return EnqueueCommandPayload::encrypted(envelope, std::move(key));
}

SessionCryptoResult<ScreenFramePayload> sealScreenFramePayload(const ScreenFramePayload& plain,
                                                               const DeviceIdentity& host,
                                                               std::string_view controllerPublicKey,
                                                               std::string_view sessionId) {
  auto jpeg = dataFromBase64(plain.imageBase64);
  if (!jpeg) return Unexpected{VantrelSessionCryptoError(VantrelSessionCryptoError::Kind::operationFailed)};
  auto sealed = VantrelSessionCrypto::sealScreenFrame(*jpeg, host, controllerPublicKey, sessionId);
  if (!sealed.ok()) return Unexpected{sealed.error()};
  ScreenFramePayload out = plain;
  out.format = std::string(kSealedFrameFormat);
  out.contentFormat = std::string(kFrameContentFormat);
  out.encryption = std::string(kSessionSealingScheme);
  out.imageBase64 = base64EncodedString(*sealed);
  out.byteLength = static_cast<std::int64_t>(sealed->size());
  return out;
}

}  // namespace vantrel
