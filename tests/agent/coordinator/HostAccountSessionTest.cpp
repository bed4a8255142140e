// The host's account session: reading it, activating a redeemed session
// (its failure paths and what each leaves behind), signing out, and account
// operations overtaking each other.

#include <gtest/gtest.h>

#include "tests/agent/coordinator/HostAccountSupport.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using LoginKind = VantrelNativeAccountLoginError::Kind;

constexpr std::string_view kActivate = "/v1/account/native-sessions/activate";
constexpr std::string_view kRedeem = "/v1/account/native-authorizations/redeem";
constexpr std::string_view kMe = "/v1/account/me";
constexpr std::string_view kOwnerIdentity = "/v1/account/owner-identity";

const std::string k43(43, 'A');
const std::string kRedeemedToken = "vn_native_" + std::string(43, 'r');
const VantrelNativeAccountSessionBinding kBinding{"11111111-2222-4333-8444-555555555555",
                                                  VantrelNativeAccountPlatform::macOS};

std::string bearer(const RecordedRequest& request) {
  const std::string* auth = request.header("authorization");
  return auth && auth->starts_with("Bearer ") ? auth->substr(7) : std::string();
}

// ---- error classes ----

struct ClassCase {
  HostAccountError error;
  bool authenticationFailure;
  bool definitiveRejection;
  bool replacementRequired;
  const char* why;
};

const ClassCase kClassCases[] = {
    {AccountSignInError{}, true, false, false, "no account token"},
    {VantrelAPIError::httpStatus(401, R"({"error":"unauthorized"})"), true, true, false, "401"},
    {VantrelAPIError::httpStatus(400, "{}"), false, true, false, "400"},
    {VantrelAPIError::httpStatus(408, "{}"), false, false, false, "408 is worth retrying"},
    {VantrelAPIError::httpStatus(499, "{}"), false, true, false, "499"},
    {VantrelAPIError::httpStatus(500, R"({"error":"replacement_confirmation_required"})"), false, false, true,
     "the code decides, not the status"},
    {VantrelAPIError::httpStatus(409, R"({"error":"replacement_confirmation_required"})"), false, true, true, "409"},
    {VantrelAPIError::httpStatus(409, R"({"error":"Replacement_Confirmation_Required"})"), false, true, false,
     "the code is exact"},
    {ControlPlaneError(TransferError{"offline", TransferError::Kind::cannotConnect}), false, false, false, "transfer"},
    {TokenStoreError::io("disk"), false, false, false, "token store"},
    {VantrelNativeAccountLoginError::pendingAttemptUnavailable(), false, false, false, "sign-in error"},
};

TEST(HostAccountErrors, AreClassifiedByKindStatusAndServerCode) {
  for (const auto& c : kClassCases) {
    EXPECT_EQ(isAccountAuthenticationFailure(c.error), c.authenticationFailure) << c.why;
    EXPECT_EQ(isDefinitiveClientRejection(c.error), c.definitiveRejection) << c.why;
    EXPECT_EQ(requiresAccountReplacementConfirmation(c.error), c.replacementRequired) << c.why;
  }
}

// ---- reading the account ----

TEST_F(HostAccountFixture, AStoredNativeTokenIsTrimmedAndSentWithItsInstallation) {
  ASSERT_TRUE(signIn().ok());
  const std::string token = *stored(VantrelTokenKey::authSessionToken);
  (void)h.tokens.write("  " + token + "\n", VantrelTokenKey::authSessionToken);
  h.plane.clearRequests();

  auto me = run(coordinator().fetchAccount());
  ASSERT_TRUE(me.ok()) << me.error().description();
  auto reads = h.plane.requestsTo("GET", kMe);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(bearer(reads[0]), token);
  ASSERT_NE(reads[0].header("x-vantrel-installation-id"), nullptr);
  EXPECT_EQ(*reads[0].header("x-vantrel-platform"), "macos");

  (void)h.tokens.write(" \n\t", VantrelTokenKey::authSessionToken);
  h.onMain([&] { EXPECT_FALSE(coordinator().hasAccountSession()); });
  auto blank = run(coordinator().fetchAccount());
  ASSERT_FALSE(blank.ok());
  EXPECT_NE(blank.error().accountSignInError(), nullptr);
  EXPECT_TRUE(isAccountAuthenticationFailure(blank.error()));
}

// ---- activation failures ----

struct RejectionCase {
  int status;
  const char* body;
  bool confirmed;
  bool rolledBack;
  bool revoked;
  const char* why;
};

const RejectionCase kRejections[] = {
    {404, R"({"error":"not_found"})", false, true, true, "definitive: rolled back and revoked"},
    {408, R"({"error":"timeout"})", false, false, true, "408: left prepared for recovery"},
    {503, R"({"error":"unavailable"})", false, false, true, "server trouble: left prepared"},
    {409, R"({"error":"replacement_confirmation_required"})", false, true, false, "kept for a confirmed retry"},
    {409, R"({"error":"replacement_confirmation_required"})", true, true, true, "already confirmed: revoked"},
    {503, R"({"error":"replacement_confirmation_required"})", false, false, false, "kept, nothing to roll back"},
};

TEST_F(HostAccountFixture, ARejectedActivationRollsBackOnlyDefinitiveRejectionsAndRevokesUnlessKept) {
  wireTransitions();
  for (const auto& c : kRejections) {
    SCOPED_TRACE(c.why);
    h.plane.clearRequests();
    transitions.log.clear();
    h.plane.enqueue("POST", std::string(kActivate), CannedReply::json(c.status, c.body));
    auto result =
        run(account().activateAccountSession(kRedeemedToken, kBinding, c.confirmed, account().lifecycleGeneration()));
    ASSERT_FALSE(result.ok());
    ASSERT_NE(result.error().apiError(), nullptr);
    EXPECT_EQ(result.error().apiError()->statusCode(), c.status);
    std::vector<std::string> expectedLog{"prepare"};
    if (c.rolledBack) expectedLog.push_back("rollback transition_1");
    EXPECT_EQ(transitions.log, expectedLog);
    EXPECT_EQ(revocations(),
              c.revoked ? std::vector<std::string>{kRedeemedToken + " cancelled"} : std::vector<std::string>{});
    EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
  }
}

struct BadReplyCase {
  std::string body;
  const char* why;
};

const BadReplyCase kBadReplies[] = {
    {R"({"status":"pending","accessToken":"vn_native_)" + k43 + R"("})", "status not activated"},
    {R"({"status":"Activated","accessToken":"vn_native_)" + k43 + R"("})", "status is exact"},
    {R"({"status":"activated","accessToken":"vn_native_)" + k43.substr(1) + R"("})", "42 characters"},
    {R"({"status":"activated","accessToken":"vn_other_)" + k43 + R"("})", "another prefix"},
    {R"({"status":"activated","accessToken":"  "})", "blank token"},
};

TEST_F(HostAccountFixture, AnInvalidActivationReplyRevokesTheRedeemedTokenAndLeavesTheTransitionPrepared) {
  wireTransitions();
  for (const auto& c : kBadReplies) {
    SCOPED_TRACE(c.why);
    h.plane.clearRequests();
    transitions.log.clear();
    h.plane.enqueue("POST", std::string(kActivate), CannedReply::json(200, c.body));
    auto result =
        run(account().activateAccountSession(kRedeemedToken, kBinding, false, account().lifecycleGeneration()));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isLoginError(LoginKind::serverError, "invalid_activation_response"))
        << result.error().description();
    EXPECT_EQ(revocations(), std::vector<std::string>{kRedeemedToken + " cancelled"});
    EXPECT_EQ(transitions.log, std::vector<std::string>{"prepare"});
    EXPECT_EQ(h.count("GET", kOwnerIdentity), 0u);
  }
}

TEST_F(HostAccountFixture, AFailedPrepareRevokesTheRedeemedSessionBeforeActivating) {
  wireTransitions();
  transitions.prepareFailure = CredentialTransitionFailure{"Account authorization is updating."};
  auto result = run(account().activateAccountSession(kRedeemedToken, kBinding, false, account().lifecycleGeneration()));
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().transitionFailure(), nullptr);
  EXPECT_EQ(h.count("POST", kActivate), 0u);
  EXPECT_EQ(revocations(), std::vector<std::string>{kRedeemedToken + " cancelled"});
}

// After activation the activated session, not the redeemed one, is revoked.
struct AfterActivationCase {
  std::string path;
  CannedReply reply;
  std::function<bool(const HostAccountError&)> expected;
  bool accountRead;
  const char* why;
};

TEST_F(HostAccountFixture, FailuresAfterActivationRevokeTheActivatedSession) {
  const AfterActivationCase cases[] = {
      {std::string(kOwnerIdentity), CannedReply::json(200, R"({"ownerId":" \n "})"),
       [](const HostAccountError& e) { return e.isLoginError(LoginKind::serverError, "account_owner_unavailable"); },
       true, "blank owner, noticed after the account read"},
      {std::string(kOwnerIdentity), CannedReply::json(500, R"({"error":"internal"})"),
       [](const HostAccountError& e) { return e.apiError() && e.apiError()->statusCode() == 500; }, false,
       "owner identity fails"},
      {std::string(kMe), CannedReply::json(502, R"({"error":"bad_gateway"})"),
       [](const HostAccountError& e) { return e.apiError() && e.apiError()->statusCode() == 502; }, true,
       "account read fails"},
  };
  wireTransitions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    h.plane.clearRequests();
    transitions.log.clear();
    h.plane.enqueue("GET", c.path, c.reply);
    auto outcome = signIn();
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(c.expected(outcome.error())) << outcome.error().description();
    EXPECT_EQ(h.count("GET", kMe), c.accountRead ? 1u : 0u);
    const auto activation = h.plane.requestsTo("POST", kActivate);
    ASSERT_EQ(activation.size(), 1u);
    const auto revoked = revocations();
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_TRUE(revoked[0].starts_with("vn_native_") && revoked[0].ends_with(" cancelled"));
    EXPECT_NE(revoked[0], bearer(activation[0]) + " cancelled");  // not the redeemed token
    EXPECT_EQ(transitions.log, std::vector<std::string>{"prepare"});
    EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
  }
}

TEST_F(HostAccountFixture, AFailedCommitRevokesTheActivatedSession) {
  wireTransitions();
  transitions.commitFailure = CredentialTransitionFailure{
      "Account authorization could not be secured. Controllers remain blocked until "
      "account recovery succeeds."};
  auto outcome = signIn();
  ASSERT_FALSE(outcome.ok());
  ASSERT_NE(outcome.error().transitionFailure(), nullptr);
  EXPECT_EQ(revocations().size(), 1u);
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
}

// ---- sign-out ----

TEST_F(HostAccountFixture, SignOutClearsThroughTheTransitionThenRevokesTheNativeSessionInTheBackground) {
  wireTransitions();
  ASSERT_TRUE(signIn().ok());
  const std::string token = *stored(VantrelTokenKey::authSessionToken);
  transitions.log.clear();
  const auto generation = coordinator().nativeAccountLifecycleGeneration();

  auto out = run(coordinator().signOutAccount());
  ASSERT_TRUE(out.ok()) << out.error().description();
  EXPECT_EQ(transitions.log, (std::vector<std::string>{"signOut", "sessions ended"}));
  EXPECT_EQ(coordinator().nativeAccountLifecycleGeneration(), generation + 1);
  ASSERT_TRUE(waitForRevocations(1));
  EXPECT_EQ(revocations(), std::vector<std::string>{token + " logout"});
  // The fake logs the request before it acts on it.
  EXPECT_TRUE(h.pumpUntil([&] { return !h.plane.isNativeSession(token); }, std::chrono::seconds(5)));
  const auto revoke = h.plane.requestsTo("POST", "/v1/account/native-sessions/revoke");
  EXPECT_NE(revoke[0].header("x-vantrel-installation-id"), nullptr);
}

TEST_F(HostAccountFixture, AFailedTransitionSignOutIsReportedAndRevokesNothingOnTheServer) {
  wireTransitions();
  ASSERT_TRUE(signIn().ok());
  transitions.signOutFailure = CredentialTransitionFailure{"could not clear"};
  // A sign-in attempt in the browser is abandoned all the same.
  const std::string abandoned = callbackFromBrowser();

  auto out = run(coordinator().signOutAccount());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().transitionFailure()->description, "could not clear");
  h.drain();
  EXPECT_TRUE(revocations().empty());
  auto late = run(coordinator().completeAccountSignIn(abandoned));
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.error().loginError(), nullptr);
  EXPECT_EQ(h.count("POST", kRedeem), 1u);  // only the first sign-in
}

TEST_F(HostAccountFixture, SignOutWithoutTransitionsDeletesBothValuesAndRevokesOnlyANativeToken) {
  ASSERT_TRUE(signIn().ok());
  const std::string token = *stored(VantrelTokenKey::authSessionToken);
  ASSERT_TRUE(run(coordinator().signOutAccount()).ok());
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
  EXPECT_FALSE(stored(VantrelTokenKey::accountOwnerId));
  ASSERT_TRUE(waitForRevocations(1));
  EXPECT_EQ(revocations(), std::vector<std::string>{token + " logout"});

  // A plain token is cleared but never revoked.
  (void)h.tokens.write("plain-token", VantrelTokenKey::authSessionToken);
  (void)h.tokens.write("owner_9", VantrelTokenKey::accountOwnerId);
  ASSERT_TRUE(run(coordinator().signOutAccount()).ok());
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
  h.drain();
  EXPECT_EQ(revocations().size(), 1u);
}

// A store whose deletions can fail or silently keep the value.
class UnreliableTokenStore final : public TokenStore {
 public:
  Result<std::optional<std::string>, TokenStoreError> read(VantrelTokenKey key) override { return inner.read(key); }
  Status<TokenStoreError> write(std::string_view value, VantrelTokenKey key) override {
    return inner.write(value, key);
  }
  Status<TokenStoreError> remove(VantrelTokenKey key) override {
    if (failing == key) return Unexpected{TokenStoreError::io("remove failed")};
    if (keeping == key) return {};
    return inner.remove(key);
  }
  MemoryTokenStore inner;
  std::optional<VantrelTokenKey> failing;
  std::optional<VantrelTokenKey> keeping;
};

struct LocalSignOutCase {
  std::optional<VantrelTokenKey> failing;
  std::optional<VantrelTokenKey> keeping;
  std::string storedOwner;
  const char* expectedCode;  // null: the store's error
  const char* why;
};

const LocalSignOutCase kLocalSignOutFailures[] = {
    {std::nullopt, VantrelTokenKey::accountOwnerId, "owner_1", "local_logout_failed", "owner id kept"},
    {std::nullopt, VantrelTokenKey::accountOwnerId, "", "local_logout_failed", "an empty value still counts"},
    {std::nullopt, VantrelTokenKey::authSessionToken, "owner_1", "local_logout_failed", "token kept"},
    {VantrelTokenKey::authSessionToken, std::nullopt, "owner_1", nullptr, "token delete fails"},
    {VantrelTokenKey::accountOwnerId, std::nullopt, "owner_1", nullptr, "owner delete fails"},
};

TEST_F(HostAccountFixture, ALocalSignOutThatCannotClearTheValuesFailsWithoutRevoking) {
  for (const auto& c : kLocalSignOutFailures) {
    SCOPED_TRACE(c.why);
    UnreliableTokenStore store;
    store.failing = c.failing;
    store.keeping = c.keeping;
    const std::string nativeToken = "vn_native_" + k43;
    (void)store.write(nativeToken, VantrelTokenKey::authSessionToken);
    (void)store.write(c.storedOwner, VantrelTokenKey::accountOwnerId);
    HostAccountSession session(h.main, h.clock, VantrelAPIClient(h.plane.baseURL(), h.transport), store);
    auto out = run(session.signOutAccount());
    ASSERT_FALSE(out.ok());
    if (c.expectedCode) {
      EXPECT_TRUE(out.error().isLoginError(LoginKind::serverError, c.expectedCode)) << out.error().description();
    } else {
      EXPECT_NE(out.error().tokenStoreError(), nullptr) << out.error().description();
    }
    h.drain();
    EXPECT_TRUE(revocations().empty());
  }
}

// ---- operations overtaking each other ----

TEST_F(HostAccountFixture, ASignOutWhileTheRedemptionIsInFlightMakesTheSignInRevokeAndGiveUp) {
  const std::string redeemed = "vn_native_" + std::string(43, 'q');
  CannedReply slow = CannedReply::json(
      200, R"({"accessToken":")" + redeemed + R"(","expiresAt":"2030-01-01T00:00:00Z","user":{"id":"user_1"}})");
  slow.delay = 400ms;
  h.plane.enqueue("POST", std::string(kRedeem), slow);

  Pending<HostAccountResult<NativeAccountSignInOutcome>> signingIn(
      h, coordinator().completeAccountSignIn(callbackFromBrowser()));
  ASSERT_TRUE(h.pumpUntil([&] { return h.count("POST", kRedeem) == 1; }));
  ASSERT_FALSE(signingIn.done());
  ASSERT_TRUE(run(coordinator().signOutAccount()).ok());

  auto outcome = signingIn.finish();
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().isLoginError(LoginKind::pendingAttemptUnavailable)) << outcome.error().description();
  EXPECT_EQ(revocations(), std::vector<std::string>{redeemed + " cancelled"});
  EXPECT_EQ(h.count("POST", kActivate), 0u);
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
}

TEST_F(HostAccountFixture, ASignOutDuringActivationMakesItRevokeTheActivatedSession) {
  wireTransitions();
  transitions.prepareWait = 1s;
  Pending<HostAccountResult<NativeAccountSignInOutcome>> signingIn(
      h, coordinator().completeAccountSignIn(callbackFromBrowser()));
  ASSERT_TRUE(h.pumpUntil([&] { return h.clock.pendingSleepers() > 0; }));  // parked in prepare
  ASSERT_TRUE(run(coordinator().signOutAccount()).ok());
  h.clock.advance(1s);

  auto outcome = signingIn.finish();
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().isLoginError(LoginKind::pendingAttemptUnavailable)) << outcome.error().description();
  EXPECT_EQ(transitions.log, (std::vector<std::string>{"prepare", "signOut", "sessions ended"}));
  const auto activation = h.plane.requestsTo("POST", kActivate);
  ASSERT_EQ(activation.size(), 1u);
  const auto revoked = revocations();
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_NE(revoked[0], bearer(activation[0]) + " cancelled");  // the activated one
  EXPECT_EQ(h.count("GET", kOwnerIdentity), 0u);
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
}

TEST_F(HostAccountFixture, TheCommitCheckStopsAnActivationOvertakenMidCommit) {
  wireTransitions();
  transitions.commitWait = 1s;
  Pending<HostAccountResult<NativeAccountSignInOutcome>> signingIn(
      h, coordinator().completeAccountSignIn(callbackFromBrowser()));
  ASSERT_TRUE(h.pumpUntil([&] { return h.clock.pendingSleepers() > 0; }));  // parked between the checks
  // The status interface could not open a browser for a newer attempt.
  h.onMain([&] { account().abandonSignInAttempt(); });
  h.clock.advance(1s);

  auto outcome = signingIn.finish();
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().isLoginError(LoginKind::pendingAttemptUnavailable)) << outcome.error().description();
  EXPECT_EQ(transitions.log, (std::vector<std::string>{"prepare", "commit owner_1 transition_1"}));
  EXPECT_EQ(revocations().size(), 1u);
  EXPECT_FALSE(stored(VantrelTokenKey::authSessionToken));
}

TEST_F(HostAccountFixture, ASignOutTakesThePendingReplacementSoConfirmingFindsNothing) {
  h.plane.addPlainAccountSession("other-token", {"user_2", std::nullopt, std::nullopt, "owner_2"});
  (void)h.tokens.write("other-token", VantrelTokenKey::authSessionToken);
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok() && outcome->replacementConfirmationRequired());
  EXPECT_EQ(outcome->replacementConfirmationRequired()->currentAccount, "Current Vantrel account");

  ASSERT_TRUE(run(coordinator().signOutAccount()).ok());
  auto confirmed = run(coordinator().confirmAccountReplacement());
  ASSERT_FALSE(confirmed.ok());
  EXPECT_TRUE(confirmed.error().isLoginError(LoginKind::pendingAttemptUnavailable));
  ASSERT_TRUE(waitForRevocations(1));
  const auto revoked = revocations();
  ASSERT_EQ(revoked.size(), 1u);  // the held session; the plain token is not revoked
  EXPECT_TRUE(revoked[0].starts_with("vn_native_") && revoked[0].ends_with(" cancelled"));
  EXPECT_EQ(h.count("POST", kActivate), 0u);
}

}  // namespace
}  // namespace vantrel::test
