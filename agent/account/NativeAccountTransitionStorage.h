#pragma once
// The durable record of an account change on the host, written before and
// after every step that changes the signed-in account, so that a change cut
// short by a crash is found at the next start and keeps controllers out
// until it is finished.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/approval/ControllerApproval.h"
#include "core/json/Json.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

struct PersistedNativeAccountSessionTransition {
  enum class Phase { preparing, prepared, committing, authorizationReconciled };

  std::int64_t version = 1;
  std::string id;
  Phase phase = Phase::preparing;
  std::optional<std::string> previousOwnerId;
  std::optional<std::string> previousAccessToken;
  std::optional<std::string> incomingOwnerId;
  std::optional<std::string> incomingAccessToken;

  static std::string_view rawValue(Phase phase);
  static std::optional<Phase> phaseFromRawValue(std::string_view text);

  static PersistedNativeAccountSessionTransition fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PersistedNativeAccountSessionTransition&,
                         const PersistedNativeAccountSessionTransition&) = default;
};

// Refusals are the one local authorization failure; store and ledger errors
// pass through unchanged.
using NativeAccountTransitionError =
    std::variant<VantrelLocalAuthorizationError, TokenStoreError, VantrelControllerApprovalError>;

template <class T>
using NativeAccountTransitionResult = Result<T, NativeAccountTransitionError>;

inline constexpr std::string_view kNativeAccountRecoveryUnreadableMessage =
    "Account replacement recovery state is unreadable. Account authorization must be repaired before Controllers can "
    "connect.";
inline constexpr std::string_view kNativeAccountRecoveryInterruptedMessage =
    "Account authorization was interrupted. Retry sign-in or sign out before Controllers can connect.";

// Operations run one at a time and never interleave.
class NativeAccountTransitionStorage {
 public:
  using Record = PersistedNativeAccountSessionTransition;

  NativeAccountTransitionStorage(TokenStore& tokenStore, const Clock& clock = SystemClock::shared());

  NativeAccountTransitionResult<std::optional<Record>> load();
  NativeAccountTransitionResult<std::monostate> save(const Record& record);
  NativeAccountTransitionResult<Record> advanceFromPreparing(const Record& record);
  NativeAccountTransitionResult<Record> refreshPreviousCredentials(const Record& record);
  NativeAccountTransitionResult<std::monostate> discard(const Record& record);
  // Deletes the stored record and checks that it is gone.
  NativeAccountTransitionResult<std::monostate> deleteRecord();
  NativeAccountTransitionResult<std::monostate> storeIncomingCredentials(const std::string& ownerId,
                                                                         const std::string& accessToken);
  NativeAccountTransitionResult<std::optional<std::string>> clearForSignOut();
  NativeAccountTransitionResult<std::monostate> removeAccountOwnerApprovals(const std::set<std::string>& ownerIds);
  NativeAccountTransitionResult<std::monostate> reconcileAccountOwnerApprovals(
      const std::optional<std::string>& ownerId);
  NativeAccountTransitionResult<std::optional<std::string>> normalizedValue(VantrelTokenKey key);

 private:
  // Unlocked forms, for operations that call each other.
  NativeAccountTransitionResult<std::optional<std::string>> readValue(VantrelTokenKey key);
  NativeAccountTransitionResult<std::optional<std::string>> normalized(VantrelTokenKey key);
  NativeAccountTransitionResult<std::monostate> writeAndVerify(VantrelTokenKey key, const std::string& value);
  NativeAccountTransitionResult<std::monostate> removeAndVerify(VantrelTokenKey key);
  NativeAccountTransitionResult<std::monostate> saveRecord(const Record& record);
  NativeAccountTransitionResult<std::pair<std::optional<std::string>, std::optional<std::string>>> currentAccount();

  std::mutex lock_;
  TokenStore& tokenStore_;
  VantrelControllerApproval approval_;
};

}  // namespace vantrel
