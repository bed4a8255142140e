#pragma once
// The shared vocabulary of local authorization (version 2): constants, the
// rollout mode, intents, directions and operations of sealed attempts, the one
// error type, the small records the host reports, and the framing, digest and
// signature check that every signed or sealed message rests on.
//
// Everything here is a value or a pure function, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/Transcript.h"
#include "core/json/Json.h"
#include "core/util/Bytes.h"
#include "core/util/Environment.h"
#include "core/util/Result.h"

namespace vantrel {

class DeviceIdentity;

namespace VantrelLocalAuthorizationV2 {
inline constexpr std::int64_t protocolVersion = 2;
inline constexpr std::string_view enrollmentPurpose = "local_authorization_enrollment";
inline constexpr std::string_view sessionPurpose = "local_authorization_session";
// The first item of every transcript.
inline constexpr std::string_view domainTag = "vantrel-local-authorization-v2";
inline constexpr std::string_view modeEnvironmentVariable = "VANTREL_LOCAL_AUTHORIZATION_V2_MODE";
}  // namespace VantrelLocalAuthorizationV2

// ---- errors ----

enum class VantrelLocalAuthorizationError {
  updateRequired,
  pairingRequired,
  awaitingOwnerApproval,
  ownerApprovalRefused,
  ownerApprovalQueueFull,
  ownerApprovalsUnavailable,
  authorizationFailed,
  resultUncertain,
};

// The user-facing text of each case.
std::string_view errorDescription(VantrelLocalAuthorizationError error);

template <class T>
using LocalAuthorizationResult = Result<T, VantrelLocalAuthorizationError>;
using LocalAuthorizationStatus = Status<VantrelLocalAuthorizationError>;

// The one refusal; written out often enough to deserve a name.
inline Unexpected<VantrelLocalAuthorizationError> authorizationFailure() {
  return Unexpected{VantrelLocalAuthorizationError::authorizationFailed};
}

// ---- rollout mode ----

enum class VantrelLocalAuthorizationRolloutMode { disabled, advertise, preferV2, requireV2 };

inline constexpr VantrelLocalAuthorizationRolloutMode kAllRolloutModes[] = {
    VantrelLocalAuthorizationRolloutMode::disabled, VantrelLocalAuthorizationRolloutMode::advertise,
    VantrelLocalAuthorizationRolloutMode::preferV2, VantrelLocalAuthorizationRolloutMode::requireV2};

std::string_view rawValue(VantrelLocalAuthorizationRolloutMode mode);
// Exact, case-sensitive match of the four raw values.
std::optional<VantrelLocalAuthorizationRolloutMode> rolloutModeFromRawValue(std::string_view text);
inline bool isEnabled(VantrelLocalAuthorizationRolloutMode mode) {
  return mode != VantrelLocalAuthorizationRolloutMode::disabled;
}
// The configured mode: unset means advertise, anything unrecognised means
// disabled, and no configured text gives requireV2.
VantrelLocalAuthorizationRolloutMode rolloutModeFromConfiguration(const std::optional<std::string>& value);
// Reads VANTREL_LOCAL_AUTHORIZATION_V2_MODE through `environment`.
VantrelLocalAuthorizationRolloutMode rolloutModeFromEnvironment(const EnvironmentLookup& environment);

// ---- intent, direction, operation ----

enum class VantrelLocalAuthorizationIntent { guidedView, fullControl };
std::string_view rawValue(VantrelLocalAuthorizationIntent intent);
std::optional<VantrelLocalAuthorizationIntent> intentFromRawValue(std::string_view text);

enum class VantrelAuthorizationDirection { controllerToHost, hostToController };
std::string_view rawValue(VantrelAuthorizationDirection direction);
std::optional<VantrelAuthorizationDirection> directionFromRawValue(std::string_view text);

enum class VantrelAuthorizationOperation { command, commandResult, signal, screenFrame, status, end, endResult };
std::string_view rawValue(VantrelAuthorizationOperation operation);
std::optional<VantrelAuthorizationOperation> operationFromRawValue(std::string_view text);

// ---- records reported to the owner's side ----

struct VantrelLocalAuthorizationSessionLifecycleEvent {
  enum class Kind { opened, ended };
  Kind kind = Kind::opened;
  std::string sessionId;

  static VantrelLocalAuthorizationSessionLifecycleEvent opened(std::string id) { return {Kind::opened, std::move(id)}; }
  static VantrelLocalAuthorizationSessionLifecycleEvent ended(std::string id) { return {Kind::ended, std::move(id)}; }
  friend bool operator==(const VantrelLocalAuthorizationSessionLifecycleEvent&,
                         const VantrelLocalAuthorizationSessionLifecycleEvent&) = default;
};

struct VantrelLocalAuthorizationControllerApprovalEvent {
  std::string controllerId;
  std::string credentialId;
  std::string fingerprint;
  std::string firstSeenAddress;
  friend bool operator==(const VantrelLocalAuthorizationControllerApprovalEvent&,
                         const VantrelLocalAuthorizationControllerApprovalEvent&) = default;
};

struct VantrelLocalAuthorizationHostSecurityState {
  std::int64_t protocolFloor = 0;
  bool legacyPurgePending = false;
  friend bool operator==(const VantrelLocalAuthorizationHostSecurityState&,
                         const VantrelLocalAuthorizationHostSecurityState&) = default;
};

enum class VantrelLocalAuthorizationEnrollmentMethod { sameAccount };

// ---- framing, digests, signatures ----

// encodeTranscript and authorizationDigest: core/identity/Transcript.h.

// Whether `signature` (unpadded base64url of DER) is a valid P-256 ECDSA /
// SHA-256 signature by `publicKey` (unpadded base64url of the raw 64-byte
// key) over encodeTranscript(items). Every failure is false.
bool verifyTranscriptSignature(std::string_view signature, const std::vector<std::string>& items,
                               std::string_view publicKey);

// Signs encodeTranscript(items) with the identity key; the DER signature as
// unpadded base64url. Fails (authorizationFailed) only if the key is unusable.
LocalAuthorizationResult<std::string> signTranscript(const DeviceIdentity& identity,
                                                     const std::vector<std::string>& items);

// Unpadded base64url is core/encoding/Base64.h's base64URLEncodedString and
// dataFromBase64URL; texts compare with core/identity/Digest.h's
// constantTimeEquals.

struct NormalizedHostIdentity {
  std::string hostId;
  std::string hostIdentityKey;
  friend bool operator==(const NormalizedHostIdentity&, const NormalizedHostIdentity&) = default;
};
// Both texts trimmed; either empty after trimming fails with pairingRequired.
LocalAuthorizationResult<NormalizedHostIdentity> normalizedHostIdentity(std::string_view hostId,
                                                                        std::string_view hostIdentityKey);

// Decimal text without sign, leading zeros or separators.
std::string decimalText(std::uint64_t value);
std::string decimalText(std::int64_t value);

// ---- JSON coding of the enumerations (raw values, exact) ----

namespace json {
template <>
struct Decoder<VantrelLocalAuthorizationRolloutMode> {
  static VantrelLocalAuthorizationRolloutMode decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelLocalAuthorizationRolloutMode> {
  static void encode(const ValueWriter& writer, VantrelLocalAuthorizationRolloutMode value);
};
template <>
struct Decoder<VantrelLocalAuthorizationIntent> {
  static VantrelLocalAuthorizationIntent decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelLocalAuthorizationIntent> {
  static void encode(const ValueWriter& writer, VantrelLocalAuthorizationIntent value);
};
template <>
struct Decoder<VantrelAuthorizationDirection> {
  static VantrelAuthorizationDirection decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelAuthorizationDirection> {
  static void encode(const ValueWriter& writer, VantrelAuthorizationDirection value);
};
template <>
struct Decoder<VantrelAuthorizationOperation> {
  static VantrelAuthorizationOperation decode(const ValueReader& reader);
};
template <>
struct Encoder<VantrelAuthorizationOperation> {
  static void encode(const ValueWriter& writer, VantrelAuthorizationOperation value);
};
}  // namespace json

}  // namespace vantrel
