#pragma once
// The account of the controller model: its refresh, the browser sign-in with
// a confirmed replacement of another account, and sign-out. Main actor only;
// its operations run inside a model operation, which keeps the model alive.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "controller/model/LocalDiscoveryPart.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"
#include "controller/routes/ModelError.h"
#include "core/api/APIClient.h"
#include "core/concurrency/Clock.h"
#include "core/concurrency/MainExecutor.h"
#include "core/storage/TokenStore.h"
#include "core/util/Environment.h"

namespace vantrel {

class AccountPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  AccountChangeListener& accountFollower_;
  const VantrelAPIClient& api_;
  TokenStore& tokenStore_;
  MainExecutor& main_;
  const Clock& clock_;
  EnvironmentLookup environment_;
  VantrelNativeAccountPlatform platform_;

 public:
  AccountPart(ObservationRegistrar& registrar, AccountChangeListener& accountFollower, const VantrelAPIClient& api,
              TokenStore& tokenStore, MainExecutor& main, const Clock& clock, EnvironmentLookup environment,
              VantrelNativeAccountPlatform platform)
      : registrar_(registrar),
        accountFollower_(accountFollower),
        api_(api),
        tokenStore_(tokenStore),
        main_(main),
        clock_(clock),
        environment_(std::move(environment)),
        platform_(platform) {}
  ~AccountPart() { *alive_ = false; }
  AccountPart(const AccountPart&) = delete;
  AccountPart& operator=(const AccountPart&) = delete;

  Observable<AccountConnectionState> accountConnectionState{registrar_, "accountConnectionState",
                                                            AccountConnectionState::signedOut()};
  Observable<std::optional<VantrelAccountMeResponse>, true> accountSnapshot{registrar_, "accountSnapshot", {}};
  Observable<std::optional<std::string>> accountLastError{registrar_, "accountLastError", {}};
  Observable<bool> accountHasSavedToken{registrar_, "accountHasSavedToken", false};
  Observable<std::optional<AccountReplacementConfirmation>> accountReplacementConfirmation{
      registrar_, "accountReplacementConfirmation", {}};

  asio::awaitable<void> refreshAccount();
  ModelResult<std::string> prepareAccountSignInURL();
  void clearPendingAccountSignIn();
  // This model started the sign-in the browser will call back for. Where it
  // shares its token store with another account session (the host agent's),
  // the pending attempt alone does not say whose callback it is.
  bool awaitsSignInCallback() const { return awaitsSignInCallback_; }
  // Another account session began a sign-in of its own: the next callback
  // is that one's.
  void signInStartedElsewhere() { awaitsSignInCallback_ = false; }
  asio::awaitable<void> redeemNativeAuthorization(std::string callbackURL);
  asio::awaitable<void> confirmAccountReplacement();
  asio::awaitable<void> cancelAccountReplacement();
  void signOutAccount();
  void recordAccountSignInFailure(const ModelError& error, bool hadSavedToken);
  void recordAccountRefreshFailure(const std::string& message);
  static std::string accountDisplayLabel(const std::optional<std::string>& name,
                                         const std::optional<std::string>& email, const std::string& fallback);
  std::string accountActionTitle() const;
  std::string accountStatusText() const;
  // The account's owner id, from the snapshot or as stored.
  std::optional<std::string> accountOwnerId();
  // What a native session token is bound to; absent for another token.
  ModelResult<std::optional<VantrelNativeAccountSessionBinding>> bindingFor(const std::string& token);

 private:
  asio::awaitable<ModelResult<VantrelAccountMeResponse>> fetchAccountSnapshot(std::string token);
  asio::awaitable<ModelStatus> activateNativeAccountSession(std::string accessToken,
                                                            VantrelNativeAccountSessionBinding binding,
                                                            bool confirmedAccountReplacement);
  void revokeInBackground(std::string token, VantrelNativeAccountSessionBinding binding, std::string reason);

  std::optional<PendingAccountReplacement> pendingAccountReplacement_;
  bool awaitsSignInCallback_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
