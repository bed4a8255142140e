#include "core/localauth/AuthorizationEnvelopes.h"

#include <limits>

#include "core/encoding/Base64.h"

namespace vantrel {

namespace {

template <class Envelope>
void readHeader(Envelope& e, const json::ObjectReader& r) {
  e.protocolVersion = r.required<std::int64_t>("protocolVersion");
  e.hostId = r.required<std::string>("hostId");
  e.controllerId = r.required<std::string>("controllerId");
  e.sessionId = r.required<std::string>("sessionId");
  e.epoch = r.required<std::uint64_t>("epoch");
  e.direction = r.required<VantrelAuthorizationDirection>("direction");
  e.operation = r.required<VantrelAuthorizationOperation>("operation");
  e.sequence = r.required<std::uint64_t>("sequence");
  e.purpose = r.required<std::string>("purpose");
}

template <class Envelope>
void writeHeader(const Envelope& e, const json::ObjectWriter& w) {
  w.put("protocolVersion", e.protocolVersion);
  w.put("hostId", e.hostId);
  w.put("controllerId", e.controllerId);
  w.put("sessionId", e.sessionId);
  w.put("epoch", e.epoch);
  w.put("direction", e.direction);
  w.put("operation", e.operation);
  w.put("sequence", e.sequence);
  w.put("purpose", e.purpose);
}

template <class Envelope>
std::vector<std::string> headerTexts(const Envelope& e) {
  return {decimalText(e.protocolVersion),
          e.hostId,
          e.controllerId,
          e.sessionId,
          decimalText(e.epoch),
          std::string(rawValue(e.direction)),
          std::string(rawValue(e.operation)),
          decimalText(e.sequence),
          e.purpose};
}

template <class Envelope>
bool headerMatches(const Envelope& e, const AuthorizationSessionBinding& session,
                   VantrelAuthorizationDirection direction) {
  return e.protocolVersion == VantrelLocalAuthorizationV2::protocolVersion && e.hostId == session.hostId &&
         e.controllerId == session.controllerId && e.sessionId == session.sessionId && e.epoch == session.epoch &&
         e.direction == direction;
}

// Reads the ciphertext text as a combined AES-GCM box and opens it.
std::optional<Bytes> openSealedBody(std::string_view ciphertext, const SymmetricKey& key, const Bytes& aad,
                                    std::string_view bodyDigest) {
  auto combined = dataFromBase64URL(ciphertext);
  if (!combined || combined->size() < AESGCMSealedBox::nonceSize + AESGCMSealedBox::tagSize) return std::nullopt;
  auto plaintext = VantrelSessionCrypto::openCombined(*combined, key, aad);
  if (!plaintext) return std::nullopt;
  if (authorizationDigest(*plaintext) != bodyDigest) return std::nullopt;
  return std::move(*plaintext);
}

template <class Container, class Envelope>
LocalAuthorizationResult<Container> encodeEnvelope(const Envelope& envelope) {
  auto text = json::encode(envelope);
  if (!text) return authorizationFailure();
  return Container{bytesFromString(*text)};
}

}  // namespace

AuthorizationAttemptEnvelope AuthorizationAttemptEnvelope::fromJSON(const json::ObjectReader& r) {
  AuthorizationAttemptEnvelope e;
  readHeader(e, r);
  e.bodyDigest = r.required<std::string>("bodyDigest");
  e.ciphertext = r.required<std::string>("ciphertext");
  return e;
}

void AuthorizationAttemptEnvelope::toJSON(const json::ObjectWriter& w) const {
  writeHeader(*this, w);
  w.put("bodyDigest", bodyDigest);
  w.put("ciphertext", ciphertext);
}

AuthorizationReplyEnvelope AuthorizationReplyEnvelope::fromJSON(const json::ObjectReader& r) {
  AuthorizationReplyEnvelope e;
  readHeader(e, r);
  e.requestDigest = r.required<std::string>("requestDigest");
  e.bodyDigest = r.required<std::string>("bodyDigest");
  e.ciphertext = r.required<std::string>("ciphertext");
  return e;
}

void AuthorizationReplyEnvelope::toJSON(const json::ObjectWriter& w) const {
  writeHeader(*this, w);
  w.put("requestDigest", requestDigest);
  w.put("bodyDigest", bodyDigest);
  w.put("ciphertext", ciphertext);
}

Bytes attemptAuthenticatedData(const AuthorizationAttemptEnvelope& envelope) {
  auto texts = headerTexts(envelope);
  texts.push_back(envelope.bodyDigest);
  return encodeTranscript(texts);
}

Bytes replyAuthenticatedData(const AuthorizationReplyEnvelope& envelope) {
  auto texts = headerTexts(envelope);
  texts.push_back(envelope.requestDigest);
  texts.push_back(envelope.bodyDigest);
  return encodeTranscript(texts);
}

VantrelAuthorizedCommand VantrelAuthorizedCommand::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("type"), r.required<JSONObject>("payload")};
}

void VantrelAuthorizedCommand::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("payload", payload);
}

VantrelAuthorizedCommandResult VantrelAuthorizedCommandResult::fromJSON(const json::ObjectReader& r) {
  return {r.required<std::string>("status"), r.optional<JSONObject>("result")};
}

void VantrelAuthorizedCommandResult::toJSON(const json::ObjectWriter& w) const {
  w.put("status", status);
  w.put("result", result);
}

#define VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING(Name) \
  Name Name::fromJSON(const json::ObjectReader& r) {    \
    auto reader = r.at("encoded");                      \
    auto bytes = dataFromBase64(reader.string());       \
    if (!bytes) reader.corrupted("not valid base64");   \
    return Name{std::move(*bytes)};                     \
  }                                                     \
  void Name::toJSON(const json::ObjectWriter& w) const { w.put("encoded", base64EncodedString(encoded)); }
VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING(VantrelAuthorizationAttempt)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING(VantrelAuthorizationReply)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING(VantrelEstablishmentMessage)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING(VantrelEstablishmentReply)
#undef VANTREL_LOCAL_AUTHORIZATION_OPAQUE_CODING

Result<AuthorizationAttemptEnvelope, json::DecodingError> decodeAttemptEnvelope(const Bytes& bytes) {
  return json::decode<AuthorizationAttemptEnvelope>(textView(bytes));
}

Result<AuthorizationReplyEnvelope, json::DecodingError> decodeReplyEnvelope(const Bytes& bytes) {
  return json::decode<AuthorizationReplyEnvelope>(textView(bytes));
}

LocalAuthorizationResult<VantrelAuthorizationAttempt> sealAttempt(const AuthorizationSessionBinding& session,
                                                                  VantrelAuthorizationOperation operation,
                                                                  std::uint64_t sequence, const Bytes& body,
                                                                  const SymmetricKey& sendKey) {
  if (sequence == std::numeric_limits<std::uint64_t>::max()) return authorizationFailure();
  AuthorizationAttemptEnvelope envelope;
  envelope.hostId = session.hostId;
  envelope.controllerId = session.controllerId;
  envelope.sessionId = session.sessionId;
  envelope.epoch = session.epoch;
  envelope.direction = VantrelAuthorizationDirection::controllerToHost;
  envelope.operation = operation;
  envelope.sequence = sequence;
  envelope.bodyDigest = authorizationDigest(body);
  auto sealed = VantrelSessionCrypto::sealCombined(body, sendKey, attemptAuthenticatedData(envelope));
  if (!sealed) return authorizationFailure();
  envelope.ciphertext = base64URLEncodedString(*sealed);
  return encodeEnvelope<VantrelAuthorizationAttempt>(envelope);
}

LocalAuthorizationResult<OpenedAuthorizationAttempt> openAttempt(const VantrelAuthorizationAttempt& attempt,
                                                                 const AuthorizationSessionBinding& session,
                                                                 std::uint64_t expectedSequence,
                                                                 const SymmetricKey& receiveKey) {
  auto envelope = decodeAttemptEnvelope(attempt.encoded);
  if (!envelope) return authorizationFailure();
  if (!headerMatches(*envelope, session, VantrelAuthorizationDirection::controllerToHost) ||
      envelope->sequence != expectedSequence || envelope->purpose != VantrelLocalAuthorizationV2::sessionPurpose)
    return authorizationFailure();
  auto body =
      openSealedBody(envelope->ciphertext, receiveKey, attemptAuthenticatedData(*envelope), envelope->bodyDigest);
  if (!body) return authorizationFailure();
  return OpenedAuthorizationAttempt{std::move(*envelope), std::move(*body), authorizationDigest(attempt.encoded)};
}

Result<Bytes, AuthorizationReplyOpeningError> openReply(const VantrelAuthorizationReply& reply,
                                                        const VantrelAuthorizationAttempt& attempt,
                                                        const AuthorizationSessionBinding& session,
                                                        VantrelAuthorizationOperation expectedOperation,
                                                        const std::optional<SymmetricKey>& receiveKey) {
  using Error = AuthorizationReplyOpeningError;
  const Error refused{VantrelLocalAuthorizationError::authorizationFailed};
  if (!receiveKey) return Unexpected{refused};
  auto sent = decodeAttemptEnvelope(attempt.encoded);
  if (!sent) return Unexpected{Error{sent.error()}};
  auto envelope = decodeReplyEnvelope(reply.encoded);
  if (!envelope) return Unexpected{Error{envelope.error()}};
  if (!headerMatches(*envelope, session, VantrelAuthorizationDirection::hostToController) ||
      envelope->operation != expectedOperation || envelope->sequence != sent->sequence ||
      envelope->purpose != VantrelLocalAuthorizationV2::sessionPurpose ||
      envelope->requestDigest != authorizationDigest(attempt.encoded))
    return Unexpected{refused};
  auto body =
      openSealedBody(envelope->ciphertext, *receiveKey, replyAuthenticatedData(*envelope), envelope->bodyDigest);
  if (!body) return Unexpected{refused};
  return std::move(*body);
}

bool isAuthorizationFailure(const AuthorizationReplyOpeningError& error) {
  auto* own = std::get_if<VantrelLocalAuthorizationError>(&error);
  return own != nullptr && *own == VantrelLocalAuthorizationError::authorizationFailed;
}

void VantrelAuthorizationReplySealer::clear() {
  std::lock_guard lock(mutex_);
  key_.reset();
}

bool VantrelAuthorizationReplySealer::hasKey() const {
  std::lock_guard lock(mutex_);
  return key_.has_value();
}

LocalAuthorizationResult<VantrelAuthorizationReply> VantrelAuthorizationReplySealer::seal(
    const AuthorizationReplyEnvelope& header, const Bytes& body) const {
  std::lock_guard lock(mutex_);
  if (!key_) return authorizationFailure();
  AuthorizationReplyEnvelope envelope = header;
  envelope.bodyDigest = authorizationDigest(body);
  envelope.ciphertext.clear();
  auto sealed = VantrelSessionCrypto::sealCombined(body, *key_, replyAuthenticatedData(envelope));
  if (!sealed) return authorizationFailure();
  envelope.ciphertext = base64URLEncodedString(*sealed);
  return encodeEnvelope<VantrelAuthorizationReply>(envelope);
}

VantrelAuthorizedContext VantrelAuthorizedContext::make(const OpenedAuthorizationAttempt& opened,
                                                        std::shared_ptr<VantrelAuthorizationReplySealer> sealer) {
  const auto& e = opened.envelope;
  return VantrelAuthorizedContext{e.hostId,    e.controllerId,       e.sessionId,      e.epoch,
                                  e.direction, e.operation,          e.sequence,       e.bodyDigest,
                                  opened.body, opened.requestDigest, std::move(sealer)};
}

LocalAuthorizationResult<VantrelAuthorizationReply> VantrelAuthorizedContext::sealReply(
    const Bytes& replyBody, VantrelAuthorizationOperation replyOperation) const {
  if (!replySealer) return authorizationFailure();
  AuthorizationReplyEnvelope header;
  header.hostId = hostId;
  header.controllerId = controllerId;
  header.sessionId = sessionId;
  header.epoch = epoch;
  header.direction = VantrelAuthorizationDirection::hostToController;
  header.operation = replyOperation;
  header.sequence = sequence;
  header.requestDigest = requestDigest;
  return replySealer->seal(header, replyBody);
}

}  // namespace vantrel
