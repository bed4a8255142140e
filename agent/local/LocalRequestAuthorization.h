#pragma once
// Authorization of the controller routes of the local API: the bearer token
// (a plain or sealed local pairing token, a plain or sealed direct-access
// token), the per-peer failure budgets, the pairing lockout, the signed
// request of a sealed token with its one-time nonce, and the owner's approval
// of the controller key. Every refusal is a LocalHTTPError whose code is the
// reply's reason; errors of stores and the ledger come back as 500s.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "agent/host/PeerAddress.h"
#include "agent/local/AuthenticationFailureBudget.h"
#include "agent/local/ControllerApprovalGate.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalPairingRequestReplayStore.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalSecurityAuditSink.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/LocalCredentialError.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

// What an authorized handler knows about its controller.
struct LocalControllerAuth {
  enum class Kind { localPairing, directAccess, legacyAccount };

  Kind kind = Kind::localPairing;
  // The proven secret: the pairing code or the direct-access secret.
  std::string credential;
  std::string publicKey;  // as the token carried it
  std::string remoteAddress = "unknown";
  std::string routeName = "local-network";
  std::string approvalCredentialId;
  std::uint64_t admissionGeneration = 0;
  std::optional<std::string> sealedLocalPairingToken;
  std::optional<std::string> sealedDirectAccessToken;
  std::optional<std::string> localPairingChallenge;

  friend bool operator==(const LocalControllerAuth&, const LocalControllerAuth&) = default;
};

// "local.v1.<code>.<key>", "direct.v1.<secret>.<key>", "account.v1.<x>.<key>",
// "local.v2.<key>.<p>.<q>", "direct.v2.<key>.<p>.<q>"; every piece non-empty,
// words compared exactly. Anything else is no token.
std::optional<LocalControllerAuth> parseControllerBearerToken(std::string_view token);

// The budget a request is charged to, by its token.
AuthFailureScope authFailureScopeFor(const std::optional<LocalControllerAuth>& token);

// A stored direct-access secret that matches ^[A-Za-z0-9_-]{43,}$; anything
// else reads as none. Read errors are passed on.
Result<std::optional<std::string>, TokenStoreError> currentDirectAccessSecret(TokenStore& store);

// The control plane state authorization reads and changes. References must
// outlive the authorizer; the functions read the plane's live values.
struct LocalRequestAuthorizationState {
  const Clock* clock = nullptr;
  TrustedProxyAddresses trustedProxyAddresses;
  LocalAuthFailureBudgets* budgets = nullptr;
  LocalPairingLockout* pairingLockout = nullptr;
  const ControllerApprovalGate* approvalGate = nullptr;
  LocalPairingRequestReplayConsuming* replayStore = nullptr;
  TokenStore* tokenStore = nullptr;
  // The host identity that opens sealed tokens; when unset it is loaded from
  // the token store (created there if missing) on first use and kept.
  std::function<Result<DeviceIdentity, TokenStoreError>()> deviceIdentity;
  LocalSecurityAuditSink audit;
  // Admission is open: no lease, no account transition, recovery done.
  std::function<bool()> admissionOpen;
  std::function<std::uint64_t()> admissionGeneration;
  // The pairing code on offer (absent while none is).
  std::function<std::optional<std::string>()> pairingCode;
  // Called once when the wrong-code count reaches the lockout, after its
  // audit event: the plane republishes its status.
  std::function<void()> onPairingLocked;
};

// How a route learns the controller behind a request, or the refusal to answer.
using LocalControllerAuthorization =
    std::function<asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>>(const LocalHTTPRequest&)>;

// The controller behind the request; the refusal is thrown as the reply.
asio::awaitable<LocalControllerAuth> requireAuthorizedController(const LocalControllerAuthorization& authorize,
                                                                 const LocalHTTPRequest& request);

class LocalRequestAuthorizer {
 public:
  explicit LocalRequestAuthorizer(LocalRequestAuthorizationState state) : state_(std::move(state)) {}

  // The controller behind `request`, or the refusal. Suspends only for a
  // sealed token; `request` must stay alive until the result is in. Runs on
  // the plane's main executor, like everything that touches its state.
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authorizeControllerRequest(
      const LocalHTTPRequest& request);

  // The pairing lockout for one key (the refusal, or none): passes while fewer than 100 wrong codes
  // were counted, or when the key is approved under the current code.
  std::optional<LocalHTTPError> checkPairingLockout(std::string_view controllerPublicKey) const;

  // Counts one wrong pairing code; the step to the lockout is audited and
  // reported.
  void recordWrongPairingCode(const LocalHTTPRequest& request, std::string_view peer, std::string_view routeName);

  // The refusal when the budget of (peer, scope) is spent: 401
  // "too_many_auth_failures", audited through the ladder under `auditText`
  // (a route may name its own).
  std::optional<LocalHTTPError> requireAuthBudget(const LocalHTTPRequest& request, const AuthFailureKey& key,
                                                  std::string_view routeName,
                                                  std::string_view auditText = "too_many_auth_failures");

  // Charges a failure to (peer, scope), audits it through the ladder and
  // gives the 401 refusal carrying `reason`.
  LocalHTTPError recordAuthFailure(const LocalHTTPRequest& request, const AuthFailureKey& key,
                                   std::string_view routeName, std::string_view reason);

 private:
  // A request whose credential is yet to be proven (sealed) or approved.
  struct Pending {
    LocalControllerAuth auth;
    AuthFailureKey key;
    std::string routeName;
    std::uint64_t generation = 0;
    bool sealed = false;
  };
  // Admission, budget, token form, peer rules and plain secrets.
  Result<Pending, LocalHTTPError> screen(const LocalHTTPRequest& request);
  // Owner approval and the success steps.
  Result<LocalControllerAuth, LocalHTTPError> conclude(const LocalHTTPRequest& request, Pending pending);
  asio::awaitable<Result<LocalControllerAuth, LocalHTTPError>> authenticateSealed(const LocalHTTPRequest& request,
                                                                                  Pending pending);
  Result<bool, LocalHTTPError> sealedSecretIsCurrent(bool pairing, VantrelLocalSealedCredentialKind kind,
                                                     std::string_view secret, std::string_view controllerPublicKey);
  Result<DeviceIdentity, LocalHTTPError> hostIdentity();
  void writeAudit(const LocalHTTPRequest& request, std::string_view peer, std::string_view routeName,
                  std::string outcome, std::string detail, std::optional<std::string> controllerId = {});

  LocalRequestAuthorizationState state_;
  std::optional<DeviceIdentity> identity_;
};

}  // namespace vantrel
