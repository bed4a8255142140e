#pragma once
// Sealed attempts (controller to host) and sealed replies (host to
// controller) of an open local authorization session. The header travels in
// clear and is bound into the AES-GCM tag as associated data; the body is
// sealed under the session key of its direction.
//
// The exact bytes of an encoded attempt are what both ends digest, so
// components pass the opaque containers below and never re-encode.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/identity/SessionCrypto.h"
#include "core/json/Json.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Bytes.h"

namespace vantrel {

struct AuthorizationAttemptEnvelope {
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  std::string hostId;
  std::string controllerId;
  std::string sessionId;
  std::uint64_t epoch = 0;
  VantrelAuthorizationDirection direction = VantrelAuthorizationDirection::controllerToHost;
  VantrelAuthorizationOperation operation = VantrelAuthorizationOperation::command;
  std::uint64_t sequence = 0;
  std::string purpose{VantrelLocalAuthorizationV2::sessionPurpose};
  std::string bodyDigest;
  std::string ciphertext;

  static AuthorizationAttemptEnvelope fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AuthorizationAttemptEnvelope&, const AuthorizationAttemptEnvelope&) = default;
};

struct AuthorizationReplyEnvelope {
  std::int64_t protocolVersion = VantrelLocalAuthorizationV2::protocolVersion;
  std::string hostId;
  std::string controllerId;
  std::string sessionId;
  std::uint64_t epoch = 0;
  VantrelAuthorizationDirection direction = VantrelAuthorizationDirection::hostToController;
  VantrelAuthorizationOperation operation = VantrelAuthorizationOperation::commandResult;
  std::uint64_t sequence = 0;
  std::string purpose{VantrelLocalAuthorizationV2::sessionPurpose};
  std::string requestDigest;
  std::string bodyDigest;
  std::string ciphertext;

  static AuthorizationReplyEnvelope fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const AuthorizationReplyEnvelope&, const AuthorizationReplyEnvelope&) = default;
};

// encodeTranscript of the header fields (ciphertext ignored): ten texts for
// an attempt, eleven for a reply (requestDigest before bodyDigest).
Bytes attemptAuthenticatedData(const AuthorizationAttemptEnvelope& envelope);
Bytes replyAuthenticatedData(const AuthorizationReplyEnvelope& envelope);

// ---- plaintext bodies ----

struct VantrelAuthorizedCommand {
  std::string type;
  JSONObject payload;

  static VantrelAuthorizedCommand fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelAuthorizedCommand&, const VantrelAuthorizedCommand&) = default;
};

struct VantrelAuthorizedCommandResult {
  std::string status;
  std::optional<JSONObject> result;

  static VantrelAuthorizedCommandResult fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelAuthorizedCommandResult&, const VantrelAuthorizedCommandResult&) = default;
};

// ---- opaque byte containers ----
// Equal when the bytes are equal; in JSON one key, "encoded", standard base64.

#define VANTREL_LOCAL_AUTHORIZATION_OPAQUE(Name)                \
  struct Name {                                                 \
    Bytes encoded;                                              \
    static Name fromJSON(const json::ObjectReader& r);          \
    void toJSON(const json::ObjectWriter& w) const;             \
    friend bool operator==(const Name&, const Name&) = default; \
  };
VANTREL_LOCAL_AUTHORIZATION_OPAQUE(VantrelAuthorizationAttempt)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE(VantrelAuthorizationReply)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE(VantrelEstablishmentMessage)
VANTREL_LOCAL_AUTHORIZATION_OPAQUE(VantrelEstablishmentReply)
#undef VANTREL_LOCAL_AUTHORIZATION_OPAQUE

// ---- sealing and opening ----

// Who a session is between; every envelope of the session carries it.
struct AuthorizationSessionBinding {
  std::string hostId;
  std::string controllerId;
  std::string sessionId;
  std::uint64_t epoch = 0;
  friend bool operator==(const AuthorizationSessionBinding&, const AuthorizationSessionBinding&) = default;
};

// Controller: seals `body` as attempt `sequence` under the controller-to-host
// key; gives the encoded attempt bytes. The caller owns the sequence counter;
// a sequence of UINT64_MAX is never used and fails with authorizationFailed.
LocalAuthorizationResult<VantrelAuthorizationAttempt> sealAttempt(const AuthorizationSessionBinding& session,
                                                                  VantrelAuthorizationOperation operation,
                                                                  std::uint64_t sequence, const Bytes& body,
                                                                  const SymmetricKey& sendKey);

// What the host gets from an attempt that passed every check.
struct OpenedAuthorizationAttempt {
  AuthorizationAttemptEnvelope envelope;
  Bytes body;
  std::string requestDigest;  // authorizationDigest of the attempt bytes as received
};

// Host: the checks of an attempt against its session, in order; any failure
// is authorizationFailed.
LocalAuthorizationResult<OpenedAuthorizationAttempt> openAttempt(const VantrelAuthorizationAttempt& attempt,
                                                                 const AuthorizationSessionBinding& session,
                                                                 std::uint64_t expectedSequence,
                                                                 const SymmetricKey& receiveKey);

// The controller's reply opening passes decoding failures on as they are.
using AuthorizationReplyOpeningError = std::variant<VantrelLocalAuthorizationError, json::DecodingError>;

// Controller: opens the reply to `attempt` (the bytes it sent) and gives the
// plaintext. An absent receive key is authorizationFailed.
Result<Bytes, AuthorizationReplyOpeningError> openReply(const VantrelAuthorizationReply& reply,
                                                        const VantrelAuthorizationAttempt& attempt,
                                                        const AuthorizationSessionBinding& session,
                                                        VantrelAuthorizationOperation expectedOperation,
                                                        const std::optional<SymmetricKey>& receiveKey);

// True when the opening failure is the protocol's refusal (not a decoding error).
bool isAuthorizationFailure(const AuthorizationReplyOpeningError& error);

// ---- the host's view of one opened attempt ----

// The reply key of one attempt, shared by the context and the host's record
// of the running operation. Once cleared, no reply can be sealed.
class VantrelAuthorizationReplySealer {
 public:
  explicit VantrelAuthorizationReplySealer(std::optional<SymmetricKey> key) : key_(std::move(key)) {}

  // Forgets the key; idempotent.
  void clear();
  bool hasKey() const;

  // Seals a reply under the lock, so a concurrent clear() either comes
  // before (authorizationFailed) or after the whole reply.
  LocalAuthorizationResult<VantrelAuthorizationReply> seal(const AuthorizationReplyEnvelope& header,
                                                           const Bytes& body) const;

 private:
  mutable std::mutex mutex_;
  std::optional<SymmetricKey> key_;
};

struct VantrelAuthorizedContext {
  std::string hostId;
  std::string controllerId;
  std::string sessionId;
  std::uint64_t epoch = 0;
  VantrelAuthorizationDirection direction = VantrelAuthorizationDirection::controllerToHost;
  VantrelAuthorizationOperation operation = VantrelAuthorizationOperation::command;
  std::uint64_t sequence = 0;
  std::string bodyDigest;
  Bytes body;
  std::string requestDigest;
  std::shared_ptr<VantrelAuthorizationReplySealer> replySealer;

  // Built from an opened attempt with the session's host-to-controller key.
  static VantrelAuthorizedContext make(const OpenedAuthorizationAttempt& opened,
                                       std::shared_ptr<VantrelAuthorizationReplySealer> sealer);

  // The encoded reply envelope for this attempt: commandResult with an
  // encoded VantrelAuthorizedCommandResult, endResult with empty bytes.
  LocalAuthorizationResult<VantrelAuthorizationReply> sealReply(const Bytes& replyBody,
                                                                VantrelAuthorizationOperation replyOperation) const;
};

// Reads and writes the envelope texts without throwing; used by the host's
// probes and by tests.
Result<AuthorizationAttemptEnvelope, json::DecodingError> decodeAttemptEnvelope(const Bytes& bytes);
Result<AuthorizationReplyEnvelope, json::DecodingError> decodeReplyEnvelope(const Bytes& bytes);

}  // namespace vantrel
