#pragma once
// The closed set of token keys and the contract every token store keeps.
// Services hold a store only through TokenStore and never know which one.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/Result.h"

namespace vantrel {

// The raw name of each key is its persistent name (keychain account, file
// name before ".txt"); it must never change.
enum class VantrelTokenKey {
  ownerToken,
  controllerToken,
  authSessionToken,
  agentToken,
  devicePrivateKey,
  pinnedDevicePublicKeys,
  pinnedControllerPublicKeys,
  enrolledControllerPublicKeys,
  enrolledLocalDeviceKeys,
  localPairingCode,
  directAccessSecret,
  accountOwnerId,
  nativeAccountSessionTransition,
  firstSessionReportedOwnerId,
  nativeAccountInstallationId,
  nativeAccountPendingLogin,
  controllerApprovals,
  controllerApprovalLockdown,
  credentialIdentitySalt,
  localAuthorizationV2ControllerId,
  localAuthorizationV2ProtocolFloor,
  localAuthorizationV2State,
  localAuthorizationV2LegacyFences,
  localAuthorizationV2LegacyFenceOverflow,
  consumedLocalPairingRequestNonces,
  localFirstContactSeenHosts,
  // The controller's saved-route tokens, a JSON object from route id to token.
  directRouteTokenSecrets,
  // The controller's Local Pairing Codes, a JSON object from the settings
  // key each was once kept under ("vantrel.localPairingCode.v1." + host id,
  // or the physical form) to the code.
  localPairingCodes,
};

std::string_view rawName(VantrelTokenKey key);

// Exactly the 28 raw names, case-sensitive; any other text gives absent.
std::optional<VantrelTokenKey> tokenKeyFromRawName(std::string_view text);

class TokenStoreError {
 public:
  enum class Kind {
    unexpectedStatus,      // a keychain call returned this status
    invalidData,           // stored bytes are not UTF-8 text
    io,                    // a file operation failed; the message says which
    unavailable,           // the backing service (Secret Service) cannot be reached
    refusedInTestProcess,  // a production store was asked for inside a test process
  };

  TokenStoreError() = default;
  static TokenStoreError unexpectedStatus(std::int32_t status);
  static TokenStoreError invalidData();
  static TokenStoreError io(std::string message, int errorNumber = 0);
  static TokenStoreError unavailable(std::string message);
  static TokenStoreError refusedInTestProcess(std::string message);

  Kind kind() const { return kind_; }
  // The keychain status of unexpectedStatus, 0 otherwise.
  std::int32_t status() const { return status_; }
  // The errno behind an io error when there is one, 0 otherwise.
  int errorNumber() const { return errorNumber_; }
  // User-facing text.
  std::string description() const;

  friend bool operator==(const TokenStoreError& a, const TokenStoreError& b) {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.message_ == b.message_ && a.errorNumber_ == b.errorNumber_;
  }

 private:
  TokenStoreError(Kind kind, std::int32_t status, std::string message, int errorNumber)
      : kind_(kind), status_(status), message_(std::move(message)), errorNumber_(errorNumber) {}

  Kind kind_ = Kind::invalidData;
  std::int32_t status_ = 0;
  std::string message_;
  int errorNumber_ = 0;
};

// Ends a run of reads begun by TokenStore::readTogether when it goes.
class TokenStoreReadRun {
 public:
  TokenStoreReadRun() = default;
  TokenStoreReadRun(void (*end)(void*), void* context) : end_(end), context_(context) {}
  TokenStoreReadRun(TokenStoreReadRun&& other) noexcept
      : end_(std::exchange(other.end_, nullptr)), context_(other.context_) {}
  TokenStoreReadRun& operator=(TokenStoreReadRun&&) = delete;
  ~TokenStoreReadRun() {
    if (end_) end_(context_);
  }

 private:
  void (*end_)(void*) = nullptr;
  void* context_ = nullptr;
};

// Absence is not an error; values are stored and read back unchanged (the
// file store alone trims line breaks on read); empty text is a value like any
// other. Every access names one key: there is no listing.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  virtual Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) = 0;
  // Replaces any earlier value whole.
  virtual Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Status<TokenStoreError> remove(VantrelTokenKey key) = 0;
  // The few keys one decision reads: while the run lives, reads on this
  // thread may share one look at whether another process changed the store,
  // so a change made during the run may be seen only after it. Hold it over
  // code that does not suspend, so each request still sees what changed
  // before it.
  virtual TokenStoreReadRun readTogether() { return {}; }
};

// Keeps nothing beyond the object's life; each operation is atomic under the lock.
class MemoryTokenStore final : public TokenStore {
 public:
  MemoryTokenStore() = default;

  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override;
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override;
  Status<TokenStoreError> remove(VantrelTokenKey key) override;

 private:
  std::mutex lock_;
  std::map<VantrelTokenKey, std::string> values_;
};

}  // namespace vantrel
