// Signing the host into an account through the browser: activation at once,
// the same user again, replacing another account after the user's answer,
// and the labels shown for that question.

#include <gtest/gtest.h>

#include "tests/agent/coordinator/HostAccountSupport.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;
using LoginKind = VantrelNativeAccountLoginError::Kind;

constexpr std::string_view kActivatePath = "/v1/account/native-sessions/activate";
constexpr std::string_view kMePath = "/v1/account/me";
constexpr const char* kIncomingLabel = "Test Owner (owner@example.test)";

struct LabelCase {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::string expected;
  const char* why;
};

const LabelCase kLabelCases[] = {
    {"Ada Lovelace", "ada@example.test", "Ada Lovelace (ada@example.test)", "name and address differ"},
    {"  Ada \n", "\tada@example.test ", "Ada (ada@example.test)", "both trimmed"},
    {"ADA@Example.test", "ada@example.test", "ada@example.test", "name equals address ignoring case"},
    {"ÉMILE@example.test", "émile@example.test", "émile@example.test", "case folding beyond ASCII"},
    {"   ", "ada@example.test", "ada@example.test", "blank name"},
    {"Ada", std::nullopt, "Ada", "no address"},
    {std::nullopt, std::nullopt, "Current Vantrel account", "neither"},
    {" ", "\n", "Current Vantrel account", "both blank"},
};

TEST(HostAccountLabel, FollowsNameAddressAndFallbackRules) {
  for (const auto& c : kLabelCases) {
    EXPECT_EQ(accountDisplayLabel(c.name, c.email, kCurrentAccountFallbackLabel), c.expected) << c.why;
  }
  EXPECT_EQ(accountDisplayLabel(std::nullopt, "", kIncomingAccountFallbackLabel), "Incoming Vantrel account");
}

TEST_F(HostAccountFixture, SignInWithoutAnAccountPreparesActivatesAndCommitsTheTransition) {
  wireTransitions();
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  ASSERT_NE(outcome->signedIn(), nullptr);
  EXPECT_EQ(outcome->signedIn()->user.id, FakeControlPlane::kAccountUserId);

  EXPECT_EQ(transitions.log, (std::vector<std::string>{"prepare", "commit owner_1 transition_1", "committed"}));
  auto token = stored(VantrelTokenKey::authSessionToken);
  ASSERT_TRUE(token);
  EXPECT_TRUE(VantrelNativeAccountLogin::isNativeSessionToken(*token)) << *token;
  EXPECT_TRUE(h.plane.isNativeSession(*token));
  EXPECT_EQ(stored(VantrelTokenKey::accountOwnerId), FakeControlPlane::kOwnerId);
  EXPECT_TRUE(revocations().empty());

  // The account reads of the activation carry the installation binding.
  auto activation = h.plane.requestsTo("POST", kActivatePath);
  ASSERT_EQ(activation.size(), 1u);
  EXPECT_EQ(test::jsonBody(activation[0].body)["confirmedAccountReplacement"], JSONValue::boolean(false));
  EXPECT_NE(activation[0].header("x-vantrel-installation-id"), nullptr);
  h.onMain([&] { EXPECT_TRUE(coordinator().hasAccountSession()); });
  auto me = run(coordinator().fetchAccount());
  ASSERT_TRUE(me.ok()) << me.error().description();
  EXPECT_EQ(me->user.id, FakeControlPlane::kAccountUserId);
}

TEST_F(HostAccountFixture, SignInWithoutTransitionsWritesOwnerAndTokenItself) {
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  ASSERT_NE(outcome->signedIn(), nullptr);
  EXPECT_EQ(stored(VantrelTokenKey::accountOwnerId), FakeControlPlane::kOwnerId);
  auto token = stored(VantrelTokenKey::authSessionToken);
  ASSERT_TRUE(token && h.plane.isNativeSession(*token));
}

TEST_F(HostAccountFixture, TheSameUserSigningInAgainIsActivatedWithoutAQuestion) {
  // A plain (non-native) stored token of the same user.
  h.plane.addPlainAccountSession("legacy-token", {FakeControlPlane::kAccountUserId, "owner@example.test", "Test Owner",
                                                  FakeControlPlane::kOwnerId});
  (void)h.tokens.write("legacy-token", VantrelTokenKey::authSessionToken);
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_NE(outcome->signedIn(), nullptr);
  auto reads = h.plane.requestsTo("GET", kMePath);
  ASSERT_GE(reads.size(), 1u);
  EXPECT_EQ(*reads[0].header("authorization"), "Bearer legacy-token");
  EXPECT_EQ(reads[0].header("x-vantrel-installation-id"), nullptr);  // a plain token has no binding
}

TEST_F(HostAccountFixture, AStoredTokenAnsweredWith401CountsAsNoAccount) {
  (void)h.tokens.write("expired-token", VantrelTokenKey::authSessionToken);
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  EXPECT_NE(outcome->signedIn(), nullptr);
  EXPECT_TRUE(revocations().empty());
}

TEST_F(HostAccountFixture, ACurrentAccountReadFailingOtherwiseRevokesTheRedeemedSession) {
  (void)h.tokens.write("some-token", VantrelTokenKey::authSessionToken);
  h.plane.enqueue("GET", std::string(kMePath), CannedReply::json(500, R"({"error":"internal"})"));
  auto outcome = signIn();
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().isLoginError(LoginKind::serverError, "current_account_unavailable"))
      << outcome.error().description();
  auto revoked = revocations();
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_TRUE(revoked[0].starts_with("vn_native_")) << revoked[0];
  EXPECT_TRUE(revoked[0].ends_with(" cancelled"));
  EXPECT_EQ(h.count("POST", kActivatePath), 0u);
  EXPECT_EQ(stored(VantrelTokenKey::authSessionToken), "some-token");
}

class HostAccountReplacement : public HostAccountFixture {
 protected:
  HostAccountReplacement() {
    h.plane.addPlainAccountSession("other-token", {"user_2", "other@example.test", "Other Person", "owner_2"});
    (void)h.tokens.write("other-token", VantrelTokenKey::authSessionToken);
    (void)h.tokens.write("owner_2", VantrelTokenKey::accountOwnerId);
  }

  // Signs in as the fake's user and expects the replacement question.
  void askForReplacement() {
    auto outcome = signIn();
    ASSERT_TRUE(outcome.ok()) << outcome.error().description();
    ASSERT_NE(outcome->replacementConfirmationRequired(), nullptr);
    EXPECT_EQ(*outcome->replacementConfirmationRequired(),
              (AccountReplacementRequest{"Other Person (other@example.test)", kIncomingLabel}));
    EXPECT_TRUE(account().hasPendingAccountReplacement());
  }
};

TEST_F(HostAccountReplacement, AnotherAccountWaitsForConfirmationThenReplacesTheCurrentOne) {
  wireTransitions();
  askForReplacement();
  EXPECT_EQ(h.count("POST", kActivatePath), 0u);  // nothing activated before the answer
  EXPECT_TRUE(transitions.log.empty());

  // No new sign-in while the question is open; the generation stays.
  const auto generation = coordinator().nativeAccountLifecycleGeneration();
  auto refused = prepare();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().isLoginError(LoginKind::serverError, "replacement_confirmation_pending"));
  EXPECT_EQ(coordinator().nativeAccountLifecycleGeneration(), generation);

  auto confirmed = run(coordinator().confirmAccountReplacement());
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().description();
  EXPECT_EQ(confirmed->user.id, FakeControlPlane::kAccountUserId);
  EXPECT_FALSE(account().hasPendingAccountReplacement());
  auto activation = h.plane.requestsTo("POST", kActivatePath);
  ASSERT_EQ(activation.size(), 1u);
  EXPECT_EQ(test::jsonBody(activation[0].body)["confirmedAccountReplacement"], JSONValue::boolean(true));
  EXPECT_EQ(stored(VantrelTokenKey::accountOwnerId), FakeControlPlane::kOwnerId);
  EXPECT_TRUE(h.plane.isNativeSession(*stored(VantrelTokenKey::authSessionToken)));
  EXPECT_EQ(transitions.log, (std::vector<std::string>{"prepare", "commit owner_1 transition_1", "committed"}));

  // Nothing is left to confirm.
  auto again = run(coordinator().confirmAccountReplacement());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().isLoginError(LoginKind::pendingAttemptUnavailable));
}

TEST_F(HostAccountReplacement, CancellingRevokesTheHeldSessionOnceAndKeepsTheCurrentAccount) {
  askForReplacement();
  runVoid(coordinator().cancelAccountReplacement());
  runVoid(coordinator().cancelAccountReplacement());  // nothing pending: no request
  auto revoked = revocations();
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_TRUE(revoked[0].starts_with("vn_native_") && revoked[0].ends_with(" cancelled")) << revoked[0];
  EXPECT_FALSE(account().hasPendingAccountReplacement());
  EXPECT_EQ(stored(VantrelTokenKey::authSessionToken), "other-token");
  EXPECT_TRUE(prepare().ok());  // sign-in is possible again
}

TEST_F(HostAccountFixture, AnInstallationHeldByAnotherAccountAsksWithTheGenericLabel) {
  wireTransitions();
  h.plane.enqueue("POST", std::string(kActivatePath),
                  CannedReply::json(409, R"({"error":"replacement_confirmation_required"})"));
  auto outcome = signIn();
  ASSERT_TRUE(outcome.ok()) << outcome.error().description();
  ASSERT_NE(outcome->replacementConfirmationRequired(), nullptr);
  EXPECT_EQ(*outcome->replacementConfirmationRequired(),
            (AccountReplacementRequest{"Another Vantrel account on this Mac", kIncomingLabel}));
  EXPECT_TRUE(revocations().empty());  // kept for the confirmed retry
  // 409 is a definitive rejection: the prepared transition was rolled back.
  EXPECT_EQ(transitions.log, (std::vector<std::string>{"prepare", "rollback transition_1"}));

  // The confirmed retry activates the same redeemed session.
  auto confirmed = run(coordinator().confirmAccountReplacement());
  ASSERT_TRUE(confirmed.ok()) << confirmed.error().description();
  auto activation = h.plane.requestsTo("POST", kActivatePath);
  ASSERT_EQ(activation.size(), 2u);
  EXPECT_EQ(*activation[0].header("authorization"), *activation[1].header("authorization"));
}

TEST_F(HostAccountFixture, ACallbackThatDoesNotMatchTheAttemptRedeemsNothing) {
  const std::string callback = callbackFromBrowser();
  auto outcome = run(coordinator().completeAccountSignIn(callback + "x"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().loginError(), nullptr);
  EXPECT_EQ(h.count("POST", "/v1/account/native-authorizations/redeem"), 0u);
}

}  // namespace
}  // namespace vantrel::test
