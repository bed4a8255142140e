#include "agent/commands/SealedCommandReader.h"

#include "core/encoding/Base64.h"
#include "core/services/CommandExecution.h"
#include "core/util/ISO8601.h"

namespace vantrel {

using namespace command_reason;

SealedCommandReader::SealedCommandReader(TokenStore* tokenStore, const Clock& clock, Limits limits)
    : tokenStore_(tokenStore), clock_(clock), limits_(limits), replayCache_(limits.maxAge, limits.replayCacheEntries) {}

SealedCommandReader::SealedCommandReader(TokenStore* tokenStore, const Clock& clock)
    : SealedCommandReader(tokenStore, clock, Limits{}) {}

Result<SealedCommandReader::Prepared, SealedCommandRefusal> SealedCommandReader::prepare(
    const JSONObject& envelope, const std::string& sessionId, const std::optional<std::string>& pinnedSenderPublicKey) {
  auto refused = [](std::string_view reason) { return Unexpected{SealedCommandRefusal{reason, std::nullopt}}; };
  if (!tokenStore_) return refused(commandDecryptionUnavailable);

  auto members = EncryptedCommandEnvelope::readMembers(envelope);
  if (members.encryption != kSessionSealingScheme) return refused(unsupportedCommandEncryption);
  if (members.contentFormat != kCommandContentFormat) return refused(unsupportedCommandContentFormat);
  if (!members.senderPublicKey) return refused(missingCommandSenderPublicKey);
  if (pinnedSenderPublicKey && *members.senderPublicKey != *pinnedSenderPublicKey) {
    return refused(encryptedCommandSenderNotPinnedController);
  }
  if (!members.commandBase64) return refused(invalidEncryptedCommandPayload);
  if (!members.byteLength || *members.byteLength < 0 || *members.byteLength > kMaxEncryptedCommandByteLength) {
    return refused(invalidEncryptedCommandByteLength);
  }
  if (static_cast<std::int64_t>(members.commandBase64->size()) > kMaxEncryptedCommandBase64Length) {
    return refused(invalidEncryptedCommandPayload);
  }
  auto crypto = commandCrypto(*members.senderPublicKey, sessionId);
  return Prepared{std::move(*members.commandBase64), *members.byteLength, std::move(crypto)};
}

Result<VantrelPlainCommandEnvelope, SealedCommandRefusal> SealedCommandReader::open(const Prepared& prepared) {
  auto sealed = dataFromBase64(prepared.commandBase64);
  if (!sealed) return Unexpected{SealedCommandRefusal{invalidEncryptedCommandPayload, std::nullopt}};
  if (static_cast<std::int64_t>(sealed->size()) != prepared.byteLength) {
    return Unexpected{SealedCommandRefusal{encryptedCommandByteLengthMismatch, std::nullopt}};
  }
  auto failed = [](std::string error) { return Unexpected{SealedCommandRefusal{commandDecryptionFailed, error}}; };
  if (!prepared.crypto.ok()) return failed(prepared.crypto.error());
  auto plaintext = prepared.crypto.value().open(*sealed);
  if (!plaintext.ok()) return failed(plaintext.error().description());
  auto decoded = json::decode<VantrelPlainCommandEnvelope>(stringFromBytes(plaintext.value()));
  if (!decoded.ok()) return failed(std::string(decoded.error().what()));
  return std::move(decoded).value();
}

std::optional<std::string_view> SealedCommandReader::admit(const VantrelPlainCommandEnvelope& plaintext,
                                                           const std::string& sessionId) {
  if (!plaintext.sessionId || *plaintext.sessionId != sessionId) return encryptedCommandSessionMismatch;
  const std::optional<std::string>& replayId =
      plaintext.idempotencyKey ? plaintext.idempotencyKey : plaintext.commandId;
  if (!replayId || replayId->empty()) return encryptedCommandReplayIdMissing;
  auto sentAt = plaintext.sentAt ? VantrelISO8601::parse(*plaintext.sentAt) : std::nullopt;
  if (!sentAt) return encryptedCommandSentAtMissing;

  auto now = clock_.wallNow();
  if (now - *sentAt > limits_.maxAge) return encryptedCommandStale;
  if (*sentAt - now > limits_.futureSkew) return encryptedCommandFromFuture;

  std::lock_guard<std::mutex> guard(lock_);
  switch (replayCache_.admit(sessionId + "|" + *replayId, *sentAt, now)) {
    case EncryptedCommandReplayCache::Verdict::accepted: return std::nullopt;
    case EncryptedCommandReplayCache::Verdict::replayed: return encryptedCommandReplayDetected;
    case EncryptedCommandReplayCache::Verdict::tooOld: return encryptedCommandStale;
  }
  return encryptedCommandReplayDetected;
}

void SealedCommandReader::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  identity_.reset();
  commandKeys_.forget();
  replayCache_ = EncryptedCommandReplayCache(limits_.maxAge, limits_.replayCacheEntries);
}

std::size_t SealedCommandReader::replayCacheSize() const {
  std::lock_guard<std::mutex> guard(lock_);
  return replayCache_.size();
}

Result<VantrelSessionCommandCrypto, std::string> SealedCommandReader::commandCrypto(std::string_view senderPublicKey,
                                                                                    const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!identity_) {
    auto loaded = DeviceIdentity::loadOrCreate(*tokenStore_);
    if (!loaded.ok()) return Unexpected{loaded.error().description()};
    identity_ = std::move(loaded.value());
  }
  auto crypto = commandKeys_.cryptoFor(*identity_, senderPublicKey, sessionId);
  if (!crypto.ok()) return Unexpected{crypto.error().description()};
  return std::move(crypto).value();
}

}  // namespace vantrel
