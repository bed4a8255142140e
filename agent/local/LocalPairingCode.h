#pragma once
// The eight-digit local pairing code the owner reads off the host. One code at
// a time lives in the token store under `localPairingCode`; the file token
// store writes it atomically and owner-only. The control plane keeps the
// offered copy and decides when a reset may run (no active session, protocol
// floor below 2); this keeps the stored code itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/local/AuthenticationFailureBudget.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class PairingCodeResetError {
 public:
  enum class Kind { persistenceVerificationFailed };
  Kind kind() const { return Kind::persistenceVerificationFailed; }
  // "The new local pairing code could not be verified in secure storage."
  std::string description() const;
  friend bool operator==(const PairingCodeResetError&, const PairingCodeResetError&) = default;
};

// Why a reset left the code as it was.
class LocalPairingCodeResetFailure {
 public:
  using Cause = std::variant<TokenStoreError, PairingCodeResetError>;
  LocalPairingCodeResetFailure(Cause cause) : cause_(std::move(cause)) {}  // NOLINT: each cause is a failure
  const Cause& cause() const { return cause_; }
  std::string description() const;
  // "Could not reset the local pairing code: <description>", the status's
  // last error.
  std::string statusText() const;

 private:
  Cause cause_;
};

// Why no code can be offered at start: version 2 is required (protocol
// floor above 1), or the token store failed.
using LocalPairingCodeLoadError = std::variant<VantrelLocalAuthorizationError, TokenStoreError>;

// What a reset leaves for the runtime status.
struct LocalPairingCodeResetOutcome {
  enum class Kind { replaced, droppedForUpdate, failed };
  Kind kind = Kind::failed;
  // The code on offer afterwards; absent when none is.
  std::optional<std::string> pairingCode;
  // The status's last error; absent after a replacement.
  std::optional<std::string> lastError;
};

class LocalPairingCode {
 public:
  static constexpr std::uint32_t codeSpace = 100000000;  // "00000000" to "99999999"

  // A uniform draw from 0 to codeSpace - 1.
  using RandomDraw = std::function<std::uint32_t()>;
  static std::uint32_t secureDraw();

  // Exactly eight ASCII digits.
  static bool isValid(std::string_view text);
  // `value` modulo codeSpace as eight digits, leading zeros kept.
  static std::string format(std::uint32_t value);

  // The store must outlive this value.
  explicit LocalPairingCode(TokenStore& store, RandomDraw draw = secureDraw) : store_(&store), draw_(std::move(draw)) {}

  // The stored code when it is valid; otherwise a new one, stored (an invalid
  // stored value is overwritten). Store errors are passed on.
  Result<std::string, TokenStoreError> loadOrCreate() const;
  // At start: no code at all while version 2 is required.
  Result<std::string, LocalPairingCodeLoadError> loadOrCreate(std::int64_t protocolFloor) const;

  // Draws a code that differs from the current one (`offered`, else the
  // stored value), writes it and reads it back. On any failure the stored
  // code may have changed but the caller keeps offering its old one.
  Result<std::string, LocalPairingCodeResetFailure> replace(const std::optional<std::string>& offered) const;

  // The owner's reset, once the caller has made sure no session is active.
  // With a protocol floor of 2 or more the code is dropped without touching
  // the store. Otherwise a new code replaces `offered`; on success the
  // wrong-code count (and so the lockout) is cleared and `onReplaced` runs
  // (it drops approvals bound to the old code and tells the owner's
  // interface). On failure the offered code stays and the outcome carries
  // the status text.
  LocalPairingCodeResetOutcome reset(const std::optional<std::string>& offered, std::int64_t protocolFloor,
                                     LocalPairingLockout& lockout, const std::function<void()>& onReplaced) const;

 private:
  TokenStore* store_;
  RandomDraw draw_;
};

}  // namespace vantrel
