#pragma once
// The host's security audit log as it travels and is stored: events, blocked
// peer addresses, retention limits, and the bodies of the security routes,
// with the words the host writes into events and how readers classify them.
//
// Dates stay text exactly as received; only SecurityBlock::isActive reads one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"

namespace vantrel {

struct SecurityAuditEvent {
  std::string id;
  std::string occurredAt;
  std::string remoteAddress;
  std::string route;
  std::string method;
  std::string path;
  std::string outcome;
  std::optional<std::string> detail;
  std::optional<std::string> controllerId;
  std::optional<std::string> sessionId;

  static SecurityAuditEvent fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityAuditEvent&, const SecurityAuditEvent&) = default;
};

struct SecurityBlock {
  std::string ipAddress;
  std::string blockedAt;
  std::optional<std::string> expiresAt;
  std::optional<std::string> reason;

  // In force at `now`: no expiry, an unreadable expiry (fail closed), or an
  // expiry later than `now`.
  bool isActive(std::chrono::system_clock::time_point now) const;

  static SecurityBlock fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityBlock&, const SecurityBlock&) = default;
};

struct SecurityRetentionPolicy {
  std::int64_t maxEvents = 0;
  std::int64_t retentionDays = 0;

  static SecurityRetentionPolicy fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityRetentionPolicy&, const SecurityRetentionPolicy&) = default;
};

struct SecurityAuditResponse {
  std::string generatedAt;
  std::vector<SecurityAuditEvent> events;  // newest first
  std::vector<SecurityBlock> blocks;       // active ones, newest first
  std::optional<std::string> logPath;
  std::optional<SecurityRetentionPolicy> retention;

  static SecurityAuditResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityAuditResponse&, const SecurityAuditResponse&) = default;
};

struct SecurityBlockPayload {
  std::string ipAddress;
  // Absent, zero or negative: a block without end.
  std::optional<std::int64_t> durationSeconds;
  std::optional<std::string> reason;

  static SecurityBlockPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityBlockPayload&, const SecurityBlockPayload&) = default;
};

struct SecurityUnblockPayload {
  std::string ipAddress;

  static SecurityUnblockPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityUnblockPayload&, const SecurityUnblockPayload&) = default;
};

// An absent limit stays as it is.
struct SecurityRetentionPayload {
  std::optional<std::int64_t> maxEvents;
  std::optional<std::int64_t> retentionDays;

  static SecurityRetentionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityRetentionPayload&, const SecurityRetentionPayload&) = default;
};

// Applied only while the host's limits still equal `expected`; otherwise the
// host answers securityAudit::kRetentionPolicyChangedError.
struct ConditionalSecurityRetentionPayload {
  std::optional<std::int64_t> maxEvents;
  std::optional<std::int64_t> retentionDays;
  SecurityRetentionPolicy expected;

  static ConditionalSecurityRetentionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const ConditionalSecurityRetentionPayload&,
                         const ConditionalSecurityRetentionPayload&) = default;
};

struct SecurityEmergencyStopPayload {
  bool revokeDirectAccess = false;
  bool endActiveSessions = false;
  std::optional<std::string> reason;

  static SecurityEmergencyStopPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityEmergencyStopPayload&, const SecurityEmergencyStopPayload&) = default;
};

struct SecurityEmergencyStopResponse {
  std::string executedAt;
  std::vector<std::string> endedSessionIds;
  bool directAccessTokenAvailable = false;
  SecurityAuditResponse audit;

  static SecurityEmergencyStopResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const SecurityEmergencyStopResponse&, const SecurityEmergencyStopResponse&) = default;
};

namespace securityAudit {

inline constexpr std::string_view kEventIdPrefix = "security_event_";
inline constexpr std::string_view kUnknownAddress = "unknown";

// The form every peer address takes in events and blocks: the first of
// several comma-separated addresses, trimmed, "unknown" when empty, an IPv4
// address taken out of surrounding text (a port, an IPv6 mapping), an
// address taken out of square brackets, lower-cased.
std::string normalizedAddress(std::string_view peerAddress);

namespace route {
inline constexpr std::string_view kLocalNetwork = "local-network";
inline constexpr std::string_view kPrivateMesh = "private-mesh";
inline constexpr std::string_view kDirectInternet = "direct-internet";
inline constexpr std::string_view kLocalNetworkV2 = "local-network-v2";
inline constexpr std::string_view kMacAgent = "mac-agent";
inline constexpr std::string_view kSecurityMonitor = "security-monitor";
}  // namespace route

// Remote addresses of events that do not come from a peer.
namespace fixedAddress {
inline constexpr std::string_view kMacMenu = "mac-menu";
inline constexpr std::string_view kMacAgent = "mac-agent";
}  // namespace fixedAddress

namespace outcome {
inline constexpr std::string_view kAuthorized = "authorized";
inline constexpr std::string_view kAuthFailed = "auth_failed";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kSessionStarted = "session_started";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kControllerKeyPendingApproval = "controller_key_pending_approval";
inline constexpr std::string_view kControllerKeyApproved = "controller_key_approved";
inline constexpr std::string_view kControllerKeyRefusedByOwner = "controller_key_refused_by_owner";
inline constexpr std::string_view kControllerKeyRevoked = "controller_key_revoked";
inline constexpr std::string_view kControllerKeyLegacyImport = "controller_key_legacy_import";
inline constexpr std::string_view kBlockAdded = "block_added";
inline constexpr std::string_view kBlockRemoved = "block_removed";
inline constexpr std::string_view kEmergencyStop = "emergency_stop";
inline constexpr std::string_view kEmergencyStopControllerRevocationFailedClosed =
    "emergency_stop_controller_revocation_failed_closed";
inline constexpr std::string_view kRetentionUpdated = "retention_updated";
inline constexpr std::string_view kPhoneViewerStartRequested = "phone_viewer_start_requested";
inline constexpr std::string_view kPhoneViewerStopped = "phone_viewer_stopped";
inline constexpr std::string_view kIPhoneMirroringOpened = "iphone_mirroring_opened";
inline constexpr std::string_view kIPhoneMirroringUnavailable = "iphone_mirroring_unavailable";
inline constexpr std::string_view kPublicAccessSeen = "public_access_seen";
inline constexpr std::string_view kPublicAccessDenied = "public_access_denied";
}  // namespace outcome

// Reason codes in the detail of "auth_failed" and "rate_limited" events.
namespace reason {
inline constexpr std::string_view kInvalidWebPairingCode = "invalid_web_pairing_code";
inline constexpr std::string_view kTooManyWebPairingFailures = "too_many_web_pairing_failures";
inline constexpr std::string_view kTooManyAuthFailures = "too_many_auth_failures";
inline constexpr std::string_view kWebPairingRequiresLocalOrPrivateMeshHTTPS =
    "web_pairing_requires_local_or_private_mesh_https";
inline constexpr std::string_view kLocalPairingLockedOut = "local_pairing_locked_out";
inline constexpr std::string_view kInvalidLocalPairingCode = "invalid_local_pairing_code";
inline constexpr std::string_view kInvalidLocalPairingRequestProof = "invalid_local_pairing_request_proof";
inline constexpr std::string_view kLocalPairingRequestReplayed = "local_pairing_request_replayed";
inline constexpr std::string_view kControllerEnrollmentLookupFailed = "controller_enrollment_lookup_failed";
inline constexpr std::string_view kNativeLoginUpdateRequired = "native_login_update_required";
inline constexpr std::string_view kDirectAccessRequiresHTTPSProxyOrLocalPeer =
    "direct_access_requires_https_proxy_or_local_peer";
inline constexpr std::string_view kInvalidDirectAccessToken = "invalid_direct_access_token";
inline constexpr std::string_view kInvalidLocalDirectRequestProof = "invalid_local_direct_request_proof";
inline constexpr std::string_view kLocalDirectRequestReplayed = "local_direct_request_replayed";
inline constexpr std::string_view kHostAccountSignInRequired = "host_account_sign_in_required";
inline constexpr std::string_view kLocalAccessProofInvalid = "local_access_proof_invalid";
inline constexpr std::string_view kLocalAccessProofMismatch = "local_access_proof_mismatch";
inline constexpr std::string_view kMissingControllerPublicKey = "missing_controller_public_key";
// Appended to the name of a refused operation.
inline constexpr std::string_view kNotAllowedFromPublicPeerSuffix = "_not_allowed_from_public_peer";
inline constexpr std::string_view kNotAllowedThroughProxySuffix = "_not_allowed_through_proxy";
}  // namespace reason

namespace detail {
inline constexpr std::string_view kBlockedForever = "Blocked forever";
inline constexpr std::string_view kBlockedUntilPrefix = "Blocked until ";
inline constexpr std::string_view kManualUnblock = "Manual unblock";
inline constexpr std::string_view kControllerRevocationFailedClosed =
    "Controller approval persistence failed; admission remains locked.";
inline constexpr std::string_view kRetentionUpdated = "Security audit retention updated";
inline constexpr std::string_view kAgentUpdatePrefix = "Mac agent update ";
}  // namespace detail

// Block reasons and emergency-stop reasons the system's own senders write.
namespace sentReason {
inline constexpr std::string_view kBlockedFromMacMenuForOneHour = "Blocked from Mac menu for 1 hour";
inline constexpr std::string_view kBlockedFromMacMenuForever = "Blocked from Mac menu forever";
inline constexpr std::string_view kBlockedFromIPhoneTemporarily = "Blocked from iPhone temporarily";
inline constexpr std::string_view kBlockedFromIPhoneForever = "Blocked from iPhone forever";
inline constexpr std::string_view kEmergencyLockdownFromIPhone = "Emergency lockdown from iPhone";
inline constexpr std::string_view kEmergencyLockdownFromMacMenu = "Emergency lockdown from Mac menu";
inline constexpr std::string_view kWebConsoleEmergencyStop = "web_console_emergency_stop";
// What the host records when an emergency stop names no reason.
inline constexpr std::string_view kDefaultEmergencyStop = "security_emergency_stop";
}  // namespace sentReason

inline constexpr std::string_view kBlocksPath = "/v1/controllers/security/blocks";
inline constexpr std::string_view kEmergencyStopPath = "/v1/controllers/security/emergency-stop";
inline constexpr std::string_view kRetentionPolicyChangedError = "retention_policy_changed";

// "Blocked forever", or "Blocked until " and the expiry text.
std::string blockAddedDetail(const std::optional<std::string>& expiresAt);
// A reason code, with " (attempt N)" when an attempt number is given.
std::string reasonDetail(std::string_view reasonCode, std::optional<std::int64_t> attempt = std::nullopt);

enum class OutcomeClass { alarm, success, neutral };
// "blocked", "auth_failed", "rate_limited", "public_access_denied" are alarms;
// "authorized" and "session_started" successes; everything else neutral.
OutcomeClass classifyOutcome(std::string_view outcome);

// A peer the host's menu may block: it came over the internet or the mesh
// and its address is known.
bool isBlockablePeer(const SecurityAuditEvent& event);
// An action the owner took at the host itself (its menu, window or keys):
// no peer stands behind its address.
bool isHostOwnEvent(const SecurityAuditEvent& event);

}  // namespace securityAudit

// An event that reads as a security failure: an "auth_failed", "blocked" or
// "emergency_stop" outcome, or "failed", "invalid", "mismatch" or
// "not_allowed" in its outcome or detail (case ignored).
bool isSecurityFailureEvent(const SecurityAuditEvent& event);
// Blocks in force, or a failed event of any age, call for the owner's eyes.
// An emergency stop, always the owner's own, does not; one whose revocation
// failed still does.
bool hasSecurityAttention(const std::optional<SecurityAuditResponse>& audit);

}  // namespace vantrel
