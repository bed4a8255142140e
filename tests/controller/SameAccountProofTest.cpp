// The same-account proof's refusals and the Mac's answers, with the fake
// hosted control plane standing in for the account and, through scripted
// replies, for the Mac.
#include <gtest/gtest.h>

#include "core/identity/DeviceIdentity.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {

constexpr const char* kProofPath = "/v1/account/local-direct-access/proofs";

enum class Ask { readiness, configuration };

struct Case {
  const char* name;
  bool knownHost;
  std::optional<std::string> token;
  bool emptyHostKey;
  Ask ask;
  ModelError expected;
  std::size_t proofs;
  std::optional<std::string> bearer;
  bool installationBinding;
};

const Case kCases[] = {
    {"first contact sends nothing", false, "account-token", false, Ask::readiness,
     ModelError(VantrelLocalAuthorizationError::pairingRequired), 0, std::nullopt, false},
    // The configuration reads the token before it looks at the host.
    {"first contact without a token", false, std::nullopt, false, Ask::configuration,
     ModelError(VantrelRouteError::Kind::missingLocalPairingCode), 0, std::nullopt, false},
    {"blank token", true, " \n", false, Ask::readiness, ModelError(VantrelRouteError::Kind::missingLocalPairingCode), 0,
     std::nullopt, false},
    {"empty host key", true, "account-token", true, Ask::readiness,
     ModelError(VantrelRouteError::Kind::missingHostPublicKey), 0, std::nullopt, false},
    {"sealed readiness not base64url", true, "  account-token\n", false, Ask::readiness,
     ModelError(VantrelAPIError::invalidResponse()), 1, "Bearer account-token", false},
    {"sealed configuration not base64url, native session", true, "vn_native_session", false, Ask::configuration,
     ModelError(VantrelAPIError::invalidResponse()), 1, "Bearer vn_native_session", true},
};

class SameAccountProofTest : public ::testing::TestWithParam<Case> {};

TEST_P(SameAccountProofTest, RefusesOrOpensAsTheHostAnswers) {
  const Case& c = GetParam();
  FakeControlPlane plane;
  ControllerHarness h;
  h.apiURL = plane.baseURL();
  if (c.token) ASSERT_TRUE(h.tokens->write(*c.token, VantrelTokenKey::authSessionToken).ok());
  auto& model = h.make();

  const DeviceIdentity hostIdentity = DeviceIdentity::generate();
  LocalNetworkMac mac;
  mac.device.id = "host-1";
  mac.device.name = "Test Mac";
  mac.device.publicKey = c.emptyHostKey ? std::string() : hostIdentity.publicKeyBase64URL();
  mac.baseURL = plane.baseURL();
  if (c.knownHost) {
    ASSERT_TRUE(
        h.pairing.setBool(std::string(VantrelAppModel::kAttendedLocalPairingPrefix) + mac.device.id, true).ok());
  }
  // The Mac's sealed answer is not base64url.
  plane.enqueue("POST", "/v1/local/account-direct-readiness",
                CannedReply::json(200, R"({"encryptedReadiness":"%%not sealed%%"})"));
  plane.enqueue("POST", "/v1/local/account-direct-access",
                CannedReply::json(200, R"({"encryptedConfig":"%%not sealed%%"})"));

  std::optional<ModelError> error;
  h.await([](VantrelAppModel& model, LocalNetworkMac mac, Ask ask,
             std::optional<ModelError>& out) -> asio::awaitable<void> {
    if (ask == Ask::readiness) {
      auto answer = co_await model.requestAccountLocalDirectAccessProof(mac);
      if (!answer) out = answer.error();
    } else {
      auto answer = co_await model.prepareAccountLocalDirectAccess(mac);
      if (!answer) out = answer.error();
    }
  }(model, mac, c.ask, error));

  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), c.expected.localizedDescription());
  const auto proofs = plane.requestsTo("POST", kProofPath);
  ASSERT_EQ(proofs.size(), c.proofs);
  if (!proofs.empty()) {
    EXPECT_EQ(*proofs.front().header("authorization"), c.bearer);
    EXPECT_EQ(proofs.front().header("x-vantrel-installation-id") != nullptr, c.installationBinding);
    EXPECT_NE(proofs.front().body.find(R"("deviceId":"host-1")"), std::string::npos) << proofs.front().body;
  }
  // Only a first contact names the host whose code the user must enter.
  EXPECT_EQ(model.attendedLocalPairingHostId() == std::optional<std::string>(mac.device.id),
            !c.knownHost && c.ask == Ask::readiness);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAccountProofTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
}  // namespace vantrel::test
