#pragma once
// The host end of local authorization: one actor per agent, made by the local
// control plane for the device identity. It answers discovery, enrollments
// and session opens, and runs sealed attempts through the caller's work. Its
// state lives on its own strand; every operation is an awaitable that may be
// awaited from any executor and resumes there. Include only from async code.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api/NativeAccountRecords.h"
#include "core/approval/ControllerApproval.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/localauth/Establishment.h"
#include "core/localauth/HostPersistedState.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/storage/TokenStore.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

// A failure of the host actor: a protocol error, or an error of the token
// store or of the approval ledger passed through unchanged. The peer only
// ever learns protocolError().
class VantrelLocalAuthorizationHostError {
 public:
  using Cause = std::variant<VantrelLocalAuthorizationError, TokenStoreError, VantrelControllerApprovalError>;

  VantrelLocalAuthorizationHostError() = default;
  VantrelLocalAuthorizationHostError(VantrelLocalAuthorizationError e) : cause_(e) {}             // NOLINT
  VantrelLocalAuthorizationHostError(TokenStoreError e) : cause_(std::move(e)) {}                 // NOLINT
  VantrelLocalAuthorizationHostError(VantrelControllerApprovalError e) : cause_(std::move(e)) {}  // NOLINT

  const Cause& cause() const { return cause_; }
  // User-facing text of whichever error it is.
  std::string description() const;
  // The error itself, or authorizationFailed for anything that is not one.
  VantrelLocalAuthorizationError protocolError() const {
    if (auto e = std::get_if<VantrelLocalAuthorizationError>(&cause_)) return *e;
    return VantrelLocalAuthorizationError::authorizationFailed;
  }
  bool isProtocolError(VantrelLocalAuthorizationError e) const {
    auto own = std::get_if<VantrelLocalAuthorizationError>(&cause_);
    return own && *own == e;
  }

 private:
  Cause cause_ = VantrelLocalAuthorizationError::authorizationFailed;
};

// What the hosted API answered to the redemption of an enrollment assertion.
struct HostAssertionRedemption {
  bool authorized = false;
  std::string assertionId;
  std::string ownerId;
  std::string redemptionWitness;
};

// The hosted API's redeem call, made for the host by whoever holds the API
// client (an https base URL is that side's check). Any failure fails the
// enrollment with authorizationFailed.
using HostAssertionRedeemer =
    std::function<asio::awaitable<Result<HostAssertionRedemption, VantrelLocalAuthorizationError>>(
        std::string assertion, VantrelLocalAuthorizationAssertionClaims claims, std::string accountSessionToken,
        std::optional<VantrelNativeAccountSessionBinding> binding)>;

class VantrelLocalAuthorizationHost : public std::enable_shared_from_this<VantrelLocalAuthorizationHost> {
 public:
  using Error = VantrelLocalAuthorizationHostError;
  using Duration = std::chrono::steady_clock::duration;

  // Seals the reply of one opened attempt with VantrelAuthorizedContext's
  // sealReply. Runs in a task of its own, off the actor; a failure ends the
  // attempt's session. Cancellation (an end, the session ending) is
  // cooperative: a reply sealed after it is refused anyway.
  using AttemptWork = std::function<asio::awaitable<Result<VantrelAuthorizationReply, VantrelLocalAuthorizationError>>(
      VantrelAuthorizedContext context)>;

  struct Configuration {
    // "local-mac-" and the compact key fingerprint of the identity key text.
    std::string hostId;
    std::function<Result<std::string, Error>()> accountSessionToken;
    std::function<Result<std::optional<VantrelNativeAccountSessionBinding>, Error>()> nativeSessionBinding;
    // Must outlive the host.
    TokenStore* tokenStore = nullptr;
    HostAssertionRedeemer assertionRedeemer;
    VantrelLocalAuthorizationRolloutMode configuredRolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
    bool admissionEnabled = false;
    std::uint64_t admissionGeneration = 0;
    // Both observers are called synchronously on the actor's strand; a
    // handler that belongs elsewhere hands the event over itself.
    std::function<void(const VantrelLocalAuthorizationControllerApprovalEvent&)> controllerApprovalObserver;
    std::function<void(const VantrelLocalAuthorizationSessionLifecycleEvent&)> sessionLifecycleObserver;
    // The actor's strand and the detached operation tasks run here.
    asio::any_io_executor executor;
    // Wall time for expiries, monotonic time for sessions and replies. Must
    // outlive the host.
    const Clock* clock = &SystemClock::shared();
    // Sleeps the cleanup interval and the end operation's drain wait; by
    // default asio timers on `executor`.
    std::shared_ptr<Sleeper> lifecycleSleeper;
    std::function<Bytes(std::size_t)> randomBytes;
  };

  static constexpr Duration cleanupInterval = std::chrono::seconds(30);
  static constexpr Duration replyTombstoneLifetime = std::chrono::seconds(120);
  static constexpr Duration sessionIdleLimit = std::chrono::seconds(600);
  static constexpr Duration sessionAgeLimit = std::chrono::seconds(28800);
  static constexpr Duration endDrainTimeout = std::chrono::seconds(2);
  static constexpr std::size_t maxReplyTombstones = 256;
  static constexpr std::size_t maxWaitersPerOperation = 16;
  static constexpr std::size_t maxSessions = 64;
  static constexpr std::size_t maxSessionsPerController = 8;
  static constexpr std::size_t maxEnrollmentReservations = 64;

  // Loads and reconciles the persisted state (raising the floor for a
  // configured requireV2, purging the legacy credentials once the floor is
  // above 1). No sessions, reservations, tombstones or cleanup task yet.
  // `identity` signs the host's replies.
  static Result<std::shared_ptr<VantrelLocalAuthorizationHost>, Error> create(DeviceIdentity identity,
                                                                              Configuration configuration);
  ~VantrelLocalAuthorizationHost();
  VantrelLocalAuthorizationHost(const VantrelLocalAuthorizationHost&) = delete;
  VantrelLocalAuthorizationHost& operator=(const VantrelLocalAuthorizationHost&) = delete;

  // Fixed at creation.
  bool requiresLegacyCredentialPurge() const { return requiresLegacyCredentialPurge_; }
  std::int64_t effectiveProtocolFloor() const { return effectiveProtocolFloor_; }
  const std::string& hostId() const;
  const std::string& hostIdentityKey() const;

  // Who this host is, its protocol rules and a fresh enrollment ceremony.
  // updateRequired while the rollout mode is disabled; admission is not asked.
  asio::awaitable<Result<VantrelDiscoveredHost, Error>> discovery(std::string authorizationURL);

  // An enrollment or a session open; the reply bytes. `firstSeenAddress` is
  // the peer's normalized address.
  asio::awaitable<Result<VantrelEstablishmentReply, Error>> establish(VantrelEstablishmentMessage message,
                                                                      std::string firstSeenAddress);

  // Opens one sealed attempt and runs `perform` for it; the reply bytes it
  // sealed. A byte-identical repeat waits for the running one or, for 120 s
  // after, gets the stored reply. Every refusal is authorizationFailed.
  asio::awaitable<Result<VantrelAuthorizationReply, VantrelLocalAuthorizationError>> withAuthorization(
      VantrelAuthorizationAttempt attempt, AttemptWork perform);

  // The ids of the sessions that were open.
  asio::awaitable<std::vector<std::string>> endAllSessions();
  // Closes admission, ends every session and forgets every enrollment,
  // ceremony and stored reply; a new epoch. Admission stays closed.
  asio::awaitable<Status<Error>> resetAll();

  asio::awaitable<void> closeAdmission();
  asio::awaitable<void> openAdmission();
  // Applied only when `generation` is not older than the last one applied.
  asio::awaitable<void> setAdmission(bool enabled, std::uint64_t generation);

  // Drops expired ceremonies, replies, budget spends and assertions, and ends
  // idle or old sessions. Never fails. Runs every 30 s once discovery or an
  // establishment has started the cleanup task.
  asio::awaitable<void> sweepAndPersist();

  // The persisted state as the actor holds it.
  asio::awaitable<HostPersistedState> persistedState();

  // Without a host: the effective floor and whether the legacy purge is due.
  static Result<VantrelLocalAuthorizationHostSecurityState, VantrelLocalAuthorizationError> securityState(
      TokenStore& store);
  // Without a host: a new epoch with no enrollments.
  static Status<VantrelLocalAuthorizationError> resetPersistedState(TokenStore& store);

  struct State;

 private:
  friend struct HostActor;

  explicit VantrelLocalAuthorizationHost(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  bool requiresLegacyCredentialPurge_ = false;
  std::int64_t effectiveProtocolFloor_ = 1;
};

}  // namespace vantrel
