#pragma once
// The owner's ledger of controller keys per host credential: which keys the
// owner approved, which wait for a decision, which were refused or revoked.
// Credentials are named by salted bucket ids; the secrets are never stored.
//
// All state shared between values lives in the token store and in two
// process-wide states: the ledger lock (held by every change) and the
// unreadable latch (set while an emergency wipe is incomplete).

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/approval/KeyPinning.h"
#include "core/concurrency/Clock.h"
#include "core/json/Json.h"
#include "core/storage/TokenStore.h"
#include "core/util/Bytes.h"
#include "core/util/Result.h"

namespace vantrel {

// One controller key in one bucket. Dates are kept as the stored text.
struct VantrelControllerRecord {
  std::string publicKey;
  std::string fingerprint;
  std::string firstSeenAt;
  std::string firstSeenAddress;
  std::optional<std::string> approvedAt;
  std::optional<std::string> label;

  static VantrelControllerRecord fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelControllerRecord&, const VantrelControllerRecord&) = default;
};

class VantrelControllerApprovalDecision {
 public:
  enum class Kind { approved, awaitingOwnerApproval, unknown, refused, queueFull, ledgerUnreadable };

  static VantrelControllerApprovalDecision approved(std::string f) { return {Kind::approved, std::move(f)}; }
  static VantrelControllerApprovalDecision awaitingOwnerApproval(std::string f) {
    return {Kind::awaitingOwnerApproval, std::move(f)};
  }
  static VantrelControllerApprovalDecision unknown(std::string f) { return {Kind::unknown, std::move(f)}; }
  static VantrelControllerApprovalDecision refused(std::string f) { return {Kind::refused, std::move(f)}; }
  static VantrelControllerApprovalDecision queueFull(std::string f) { return {Kind::queueFull, std::move(f)}; }
  static VantrelControllerApprovalDecision ledgerUnreadable() { return {Kind::ledgerUnreadable, {}}; }

  Kind kind() const { return kind_; }
  // Fingerprint of the trimmed key; absent for ledgerUnreadable.
  std::optional<std::string> fingerprint() const;
  // The snake-case code a host reply carries when it turns the controller
  // away; absent for approved.
  std::optional<std::string_view> reason() const;

  friend bool operator==(const VantrelControllerApprovalDecision&, const VantrelControllerApprovalDecision&) = default;

 private:
  VantrelControllerApprovalDecision(Kind kind, std::string f) : kind_(kind), fingerprint_(std::move(f)) {}
  Kind kind_;
  std::string fingerprint_;
};

class VantrelControllerApprovalError;

class VantrelControllerApproval {
 public:
  using Error = VantrelControllerApprovalError;
  using WallTime = Clock::WallTime;

  struct Bucket {
    std::vector<VantrelControllerRecord> approved;
    std::vector<VantrelControllerRecord> pending;
    std::vector<VantrelControllerRecord> revoked;

    static Bucket fromJSON(const json::ObjectReader& r);
    void toJSON(const json::ObjectWriter& w) const;
    friend bool operator==(const Bucket&, const Bucket&) = default;
  };
  using Buckets = std::map<std::string, Bucket>;

  struct Ledger {
    Buckets buckets;
    static Ledger fromJSON(const json::ObjectReader& r);
    void toJSON(const json::ObjectWriter& w) const;
  };

  enum class CredentialKind { localPairingCode, directAccessSecret, accountOwner, legacyPin };
  static std::string_view rawValue(CredentialKind kind);
  static std::string_view displayName(CredentialKind kind);
  static std::optional<CredentialKind> credentialKindFromRawValue(std::string_view text);

  // The ledger is locked down or cannot be trusted.
  struct LedgerUnreadableError {
    friend bool operator==(const LedgerUnreadableError&, const LedgerUnreadableError&) = default;
  };
  // A ledger operation was called from code already running under the ledger
  // lock on the same thread (an operation of requireApprovedController or a
  // precondition). The lock is not re-entrant; the call fails instead of
  // deadlocking.
  struct ReentrantLedgerLockError {
    friend bool operator==(const ReentrantLedgerLockError&, const ReentrantLedgerLockError&) = default;
  };
  // An error of the caller's precondition or operation, passed through. The
  // payload carries the caller's own error value if it wants it back.
  struct CallerError {
    std::string description;
    std::any payload;
  };

  static constexpr std::size_t maxPendingPerBucket = 8;
  static constexpr std::size_t maxApprovedPerBucket = 16;
  static constexpr std::size_t maxRevokedPerBucket = 32;
  static constexpr std::string_view legacyImportedCredentialId = "legacyPin-imported";
  static constexpr std::string_view legacyImportLabel = "Approved before owner approval existed";

  // The store (and the clock) must outlive this value and its copies. The
  // clock dates records for the overloads that take no time.
  explicit VantrelControllerApproval(TokenStore& store, const Clock& clock = SystemClock::shared())
      : store_(&store), clock_(&clock) {}
  TokenStore& store() const { return *store_; }

  // ---- ledger ----

  static std::string fingerprint(std::string_view keyText);
  static std::optional<std::string> trimmedPublicKey(std::optional<std::string_view> key);

  // "<kind>-" and 24 hex digits of HMAC-SHA256(salt, "<kind>:<secret>").
  Result<std::string, Error> credentialIdentity(CredentialKind kind, std::string_view secret) const;
  // The per-installation salt, created on first use; a stored salt that does
  // not decode to 32 bytes is replaced. Call under the ledger lock.
  Result<Bytes, Error> loadOrCreateSalt() const;

  Result<Buckets, Error> loadLedger() const;
  Status<Error> saveLedger(const Buckets& buckets) const;

  // Read-only lists; empty when the ledger is unreadable or the bucket absent.
  std::vector<VantrelControllerRecord> approvedControllers(std::string_view bucketId) const;
  std::vector<VantrelControllerRecord> pendingControllers(std::string_view bucketId) const;
  std::vector<VantrelControllerRecord> revokedControllers(std::string_view bucketId) const;

  // Keeps only the live buckets (and always the legacy one).
  Status<Error> pruneBuckets(const std::set<std::string>& liveIds) const;
  Status<Error> removeBucket(std::string_view bucketId) const;
  // Emergency wipe behind the lockdown marker; until it completes and is
  // verified every decision in this process is ledgerUnreadable.
  Status<Error> revokeAll() const;

  // True while a wipe has not completed in this process.
  static bool unreadableLatchIsSet();
  // Latch, marker and load: absent when readable, else the reason.
  std::optional<Error> unreadableReason() const;

  // ---- admission and owner approval ----

  struct Admission {
    VantrelControllerApprovalDecision decision;
    bool recorded = false;
    friend bool operator==(const Admission&, const Admission&) = default;
  };
  using Precondition = std::function<Status<Error>()>;

  static VantrelControllerApprovalDecision evaluate(const Buckets& buckets, std::string_view credentialId,
                                                    std::string_view trimmedKey, const std::string& fingerprint);

  // Writes nothing and takes no ledger lock.
  Result<VantrelControllerApprovalDecision, Error> decision(std::string_view credentialId, std::string_view key) const;
  // Queues an unknown key for the owner (at most 8 per credential).
  Result<Admission, Error> admit(std::string_view credentialId, std::string_view key, std::string_view address,
                                 WallTime time) const;
  Result<Admission, Error> admit(std::string_view credentialId, std::string_view key, std::string_view address) const;

  // Runs `operation` under the ledger lock when the key is approved and gives
  // its result; absent (operation not run) for any other decision.
  template <class T>
  Result<std::optional<T>, Error> requireApprovedController(std::string_view credentialId, std::string_view key,
                                                            const std::function<Result<T, Error>()>& operation) const;

  Result<bool, Error> approve(std::string_view credentialId, std::string_view fingerprint,
                              std::optional<std::string> label, WallTime time,
                              const Precondition& precondition = {}) const;
  Result<bool, Error> approve(std::string_view credentialId, std::string_view fingerprint,
                              std::optional<std::string> label, const Precondition& precondition = {}) const;
  Result<bool, Error> refuse(std::string_view credentialId, std::string_view fingerprint,
                             const Precondition& precondition = {}) const;
  Result<bool, Error> revoke(std::string_view credentialId, std::string_view fingerprint,
                             const Precondition& precondition = {}) const;
  Result<bool, Error> forgetRevoked(std::string_view credentialId, std::string_view fingerprint) const;
  Result<std::size_t, Error> importLegacyPins(const std::vector<std::string>& keys, WallTime time) const;
  Result<std::size_t, Error> importLegacyPins(const std::vector<std::string>& keys) const;

 private:
  // Runs `operation` under the lock when approved; gives whether it ran.
  Result<bool, Error> runIfApproved(std::string_view credentialId, std::string_view key,
                                    const std::function<Status<Error>()>& operation) const;
  // Latch, marker, load: the buckets, or why the ledger is unreadable.
  Result<Buckets, Error> guard() const;
  std::vector<VantrelControllerRecord> list(std::string_view bucketId,
                                            std::vector<VantrelControllerRecord> Bucket::*which) const;
  Result<bool, Error> moveToRevoked(std::string_view credentialId, std::string_view fingerprint,
                                    std::vector<VantrelControllerRecord> Bucket::*from,
                                    const Precondition& precondition) const;

  TokenStore* store_;
  const Clock* clock_;
};

// Every failure of the ledger and of admission: its own cases, the pinning
// error for a blank key, store and JSON errors raised unchanged, and the
// caller's errors passed through.
class VantrelControllerApprovalError {
 public:
  using Cause =
      std::variant<VantrelControllerApproval::LedgerUnreadableError, VantrelKeyPinningError, TokenStoreError,
                   json::DecodingError, json::EncodingError, VantrelControllerApproval::ReentrantLedgerLockError,
                   VantrelControllerApproval::CallerError>;

  VantrelControllerApprovalError() = default;
  VantrelControllerApprovalError(VantrelControllerApproval::LedgerUnreadableError e) : cause_(e) {}     // NOLINT
  VantrelControllerApprovalError(VantrelKeyPinningError e) : cause_(std::move(e)) {}                    // NOLINT
  VantrelControllerApprovalError(TokenStoreError e) : cause_(std::move(e)) {}                           // NOLINT
  VantrelControllerApprovalError(json::DecodingError e) : cause_(std::move(e)) {}                       // NOLINT
  VantrelControllerApprovalError(json::EncodingError e) : cause_(std::move(e)) {}                       // NOLINT
  VantrelControllerApprovalError(VantrelControllerApproval::ReentrantLedgerLockError e) : cause_(e) {}  // NOLINT
  VantrelControllerApprovalError(VantrelControllerApproval::CallerError e) : cause_(std::move(e)) {}    // NOLINT

  // The caller's own error, described, with the value kept as payload.
  static VantrelControllerApprovalError caller(std::string description, std::any payload = {}) {
    return VantrelControllerApproval::CallerError{std::move(description), std::move(payload)};
  }

  const Cause& cause() const { return cause_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&cause_);
  }
  bool isLedgerUnreadable() const { return as<VantrelControllerApproval::LedgerUnreadableError>() != nullptr; }
  // User-facing text.
  std::string description() const;

 private:
  Cause cause_;
};

template <class T>
Result<std::optional<T>, VantrelControllerApprovalError> VantrelControllerApproval::requireApprovedController(
    std::string_view credentialId, std::string_view key, const std::function<Result<T, Error>()>& operation) const {
  std::optional<T> value;
  auto ran = runIfApproved(credentialId, key, [&]() -> Status<Error> {
    auto result = operation();
    if (!result) return Unexpected{result.error()};
    value.emplace(std::move(result).value());
    return {};
  });
  if (!ran) return Unexpected{ran.error()};
  return value;
}

}  // namespace vantrel
