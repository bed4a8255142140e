// The controller model and the real host signed in to the same account, with
// the fake hosted control plane vouching for both: no Local Pairing Code on
// the controller, the account's proof brings the host's readiness and its
// direct-access token, sealed for this controller, and a session runs on that
// token.
#include "controller/routes/SupportDiagnostic.h"
#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "tests/controller/sessions/SignedInHostTest.h"

namespace vantrel::test {
namespace {

constexpr const char* kProofPath = "/v1/account/local-direct-access/proofs";
constexpr const char* kRedeemPath = "/v1/account/local-direct-access/proofs/redeem";

class SameAccountLocalAccessTest : public SignedInHostTest {
 protected:
  SameAccountLocalAccessTest() { prepareTicking_ = true; }

  std::size_t sent(const char* path) const { return service_.requestsTo("POST", path).size(); }
};

TEST_F(SameAccountLocalAccessTest, AccountProofBringsTheDirectTokenAndASessionRunsOnIt) {
  ControllerHarness h;
  h.trustHostedCA(service_.caFile());
  h.apiURL = service_.baseURL();
  ASSERT_TRUE(h.tokens->write("  account-token\n", VantrelTokenKey::authSessionToken).ok());
  auto& model = h.make();
  adoptHost(h);
  const std::string hostId = model.selectedLocalMac()->device.id;
  ASSERT_EQ(model.selectedLocalMac()->device.capabilities.count("localAccountDirectAccess"), 1u);

  // A host this controller never met: the account is not asked, and the
  // host becomes the one whose code the user is asked for.
  auto firstContact = prepare(h);
  ASSERT_FALSE(firstContact);
  const auto* routeError = firstContact.error().as<VantrelRouteError>();
  ASSERT_TRUE(routeError) << firstContact.error().localizedDescription();
  EXPECT_EQ(routeError->kind(), VantrelRouteError::Kind::sameAccountLocalAuthorizationFailed);
  EXPECT_EQ(model.attendedLocalPairingHostId(), hostId);
  EXPECT_EQ(sent(kProofPath), 0u);

  // Paired with it once while attended: the proof goes out, and the host
  // holds this controller's key for its owner.
  ASSERT_TRUE(h.pairing.setBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + hostId, true).ok());
  auto waiting = prepare(h);
  ASSERT_FALSE(waiting);
  EXPECT_NE(waiting.error().localizedDescription().find("HTTP 403"), std::string::npos)
      << waiting.error().localizedDescription();
  ASSERT_EQ(sent(kProofPath), 1u);
  EXPECT_EQ(sent(kRedeemPath), 1u);
  // The account token goes out trimmed, and the proof names the host.
  const auto proof = service_.requestsTo("POST", kProofPath).front();
  EXPECT_EQ(*proof.header("authorization"), "Bearer account-token");
  EXPECT_NE(proof.body.find("\"deviceId\":\"" + hostId + "\""), std::string::npos) << proof.body;

  // Approved, but the host has no direct-access token out: its readiness
  // says so and no configuration is asked for.
  ASSERT_EQ(ownerApproves(), 1);
  auto withoutToken = prepare(h);
  ASSERT_FALSE(withoutToken);
  EXPECT_NE(withoutToken.error().localizedDescription().find(
                ModelError(VantrelRouteError::Kind::directAccessRevokedOnMac).localizedDescription()),
            std::string::npos)
      << withoutToken.error().localizedDescription();
  EXPECT_EQ(sent(kProofPath), 2u);

  // The owner turns direct access on: readiness, then the configuration,
  // each on its own proof, bring the host's token.
  const std::string issued = base64URLEncodedString(secureRandomBytes(32));
  {
    auto store = FileTokenStore::open(tokens());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(issued, VantrelTokenKey::directAccessSecret).ok());
  }
  auto prepared = prepare(h);
  ASSERT_TRUE(prepared) << prepared.error().localizedDescription() << "\n" << host_->output();
  EXPECT_EQ(sent(kProofPath), 4u);
  EXPECT_EQ(sent(kRedeemPath), 4u);
  const auto secret = model.selectedLocalMac()->directAccessTokenSecret;
  EXPECT_EQ(secret, issued);
  EXPECT_EQ(model.selectedDevice()->id, hostId);
  const auto& listed = model.discovery().localNetworkMacs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().directAccessTokenSecret, secret);

  // A Mac with its token asks the account nothing more.
  ASSERT_TRUE(prepare(h));
  EXPECT_EQ(sent(kProofPath), 4u);

  // The session runs on the direct token, the owner approving it once.
  const Device device = *model.selectedDevice();
  h.awaitTicking(model.connect(device));
  if (!model.isSessionLive()) {
    EXPECT_GE(ownerApproves(), 1);
    h.awaitTicking(model.connect(device));
  }
  ASSERT_TRUE(model.isSessionLive()) << model.lastMessage().value_or("") << "\n" << host_->output();
  EXPECT_EQ(model.activeRouteLabel(), "Local");
  EXPECT_EQ(sent(kProofPath), 4u);
  model.state.set(ScreenState::ready());
  h.awaitTicking(model.sendKeyboardText("same account", true));
  EXPECT_EQ(model.lastMessage(), "Text command sent");
  EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
      << model.sessions().lastCommandResultSummary().value_or("");
  h.awaitTicking(model.endSession("user_ended"));
  EXPECT_EQ(model.lastMessage(), "Session ended");
}

TEST_F(SameAccountLocalAccessTest, AControllerWithoutAnAccountIsToldToSignInNotToUpdateACurrentHost) {
  ControllerHarness h;
  auto& model = h.make();
  adoptHost(h);
  ASSERT_EQ(model.selectedLocalMac()->device.capabilities.count("localAccountDirectAccess"), 1u);

  auto refused = prepare(h);
  ASSERT_FALSE(refused);
  const std::string said = refused.error().localizedDescription();
  EXPECT_EQ(said, kAccountsNotSignedIn);
  EXPECT_EQ(said.find("localAccountDirectAccess"), std::string::npos);
  EXPECT_EQ(sent(kProofPath), 0u);
  // What the host's page then shows: the sign-in text, not the update steps.
  const std::string shown = localMacInspectionFailureMessage("vm", refused.error());
  EXPECT_EQ(supportDiagnosticCode(shown), "VN_ROUTE_ERROR") << shown;
  // The host's screen takes it for what it is: the code is needed, no fault.
  EXPECT_TRUE(isPairingCodeNeededWithoutAccount(refused.error()));
  EXPECT_FALSE(isPairingCodeNeededWithoutAccount(ModelError(VantrelRouteError::Kind::directAccessRevokedOnMac)));
  EXPECT_FALSE(isPairingCodeNeededWithoutAccount(
      ModelError(VantrelRouteError::sameAccountLocalAuthorizationFailed("account_mismatch"))));
}

}  // namespace
}  // namespace vantrel::test
