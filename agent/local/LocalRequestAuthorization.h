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

#include "agent/local/AuthenticationFailureBudget.h"
#include "agent/local/ControllerApprovalGate.h"
#include "agent/local/LocalHTTPRequest.h"
#include "agent/local/LocalHTTPResponse.h"
#include "agent/local/LocalPairingRequestReplayStore.h"
#include "agent/local/LocalPeerPolicy.h"
#include "agent/local/LocalSecurityAuditSink.h"
#include "agent/local/PeerAddress.h"
#include "core/api/LocalCredentialError.h"
#include "core/concurrency/Clock.h"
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

// The host end of a sealed credential with its signed request, as this
// authorization uses it. The implementation opens the token with the host
// identity, checks the three proof headers, the signature and the clock
// window, then calls the secret check, the nonce consumer and the secret
// check again; errors of the callbacks come back unchanged.
struct LocalSealedCredentialRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string token;
  std::optional<std::string> nonce;
  std::optional<std::string> proof;
  std::optional<std::string> issuedAt;
};

struct LocalAuthenticatedSealedCredential {
  enum class Kind { localPairing, directAccess };
  Kind kind = Kind::localPairing;
  std::string secret;
  std::string controllerPublicKey;
  std::string challenge;
  std::string nonce;
  Clock::WallTime expiresAt{};
};

class LocalSealedCredentialAuthenticating {
 public:
  using SecretCheck = std::function<Result<bool, LocalHTTPError>(
      LocalAuthenticatedSealedCredential::Kind kind, std::string_view secret, std::string_view controllerPublicKey)>;
  using NonceConsumer = std::function<Result<bool, LocalHTTPError>(
      std::string_view controllerPublicKey, std::string_view nonce, Clock::WallTime expiresAt)>;
  // The authenticator's own refusal, or a callback's (or the host
  // identity's) error passed through.
  using Failure = std::variant<VantrelLocalSealedCredentialAuthenticationError, LocalHTTPError>;

  virtual ~LocalSealedCredentialAuthenticating() = default;
  virtual Result<LocalAuthenticatedSealedCredential, Failure> authenticate(const LocalSealedCredentialRequest& request,
                                                                           Clock::WallTime now,
                                                                           const SecretCheck& secretCheck,
                                                                           const NonceConsumer& consumeNonce) = 0;
};

// The control plane state authorization reads and changes. References must
// outlive the authorizer; the functions read the plane's live values.
struct LocalRequestAuthorizationState {
  const Clock* clock = nullptr;
  TrustedProxyAddresses trustedProxyAddresses;
  LocalAuthFailureBudgets* budgets = nullptr;
  LocalPairingLockout* pairingLockout = nullptr;
  const ControllerApprovalGate* approvalGate = nullptr;
  LocalPairingRequestReplayConsuming* replayStore = nullptr;
  LocalSealedCredentialAuthenticating* sealedAuthenticator = nullptr;
  TokenStore* tokenStore = nullptr;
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

class LocalRequestAuthorizer {
 public:
  explicit LocalRequestAuthorizer(LocalRequestAuthorizationState state) : state_(std::move(state)) {}

  // The controller behind `request`, or the refusal.
  Result<LocalControllerAuth, LocalHTTPError> authorizeControllerRequest(const LocalHTTPRequest& request);

  // The pairing lockout for one key (the refusal, or none): passes while fewer than 100 wrong codes
  // were counted, or when the key is approved under the current code.
  std::optional<LocalHTTPError> checkPairingLockout(std::string_view controllerPublicKey) const;

  // Counts one wrong pairing code; the step to the lockout is audited and
  // reported.
  void recordWrongPairingCode(const LocalHTTPRequest& request, std::string_view peer, std::string_view routeName);

  // The refusal when the budget of (peer, scope) is spent: audited through the ladder, 401
  // "too_many_auth_failures".
  std::optional<LocalHTTPError> requireAuthBudget(const LocalHTTPRequest& request, const AuthFailureKey& key,
                                           std::string_view routeName);

  // Charges a failure to (peer, scope), audits it through the ladder and
  // gives the 401 refusal carrying `reason`.
  LocalHTTPError recordAuthFailure(const LocalHTTPRequest& request, const AuthFailureKey& key,
                                   std::string_view routeName, std::string_view reason);

 private:
  Result<LocalControllerAuth, LocalHTTPError> authenticateSealed(const LocalHTTPRequest& request,
                                                                 LocalControllerAuth token, const AuthFailureKey& key,
                                                                 std::string_view routeName);
  void writeAudit(const LocalHTTPRequest& request, std::string_view peer, std::string_view routeName,
                  std::string outcome, std::string detail, std::optional<std::string> controllerId = {});

  LocalRequestAuthorizationState state_;
};

}  // namespace vantrel
