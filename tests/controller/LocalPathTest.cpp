// Which way the controller goes to a local Mac as it can act on it: version 2
// enrolment needs an account session, so a controller that only advertises
// version 2 and has none pairs with the Local Pairing Code, and a code that
// came with a setup link is kept for the Mac chosen next on that path.
#include <gtest/gtest.h>

#include "core/identity/DeviceIdentity.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/support/ReadableTestName.h"

namespace vantrel::test {
namespace {

using PathMode = VantrelLocalAuthorizationRolloutMode;
using PathKind = VantrelLocalAuthorizationV2Path::Kind;

LocalNetworkMac macAdvertisingMode(std::optional<PathMode> mode) {
  LocalNetworkMac mac;
  mac.device.id = "local-mac-1";
  mac.device.name = "Desk";
  mac.device.publicKey = DeviceIdentity::generate().publicKeyBase64URL();
  mac.baseURL = "http://127.0.0.1:9";
  mac.localAuthorizationV2Mode = mode;
  return mac;
}

struct AccountPathCase {
  const char* name;
  std::optional<PathMode> host;
  std::optional<std::string> controllerSetting;  // VANTREL_LOCAL_AUTHORIZATION_V2_MODE
  std::optional<std::string> accountToken;
  PathKind expected;
};

const AccountPathCase kAccountPathCases[] = {
    {"fresh controller, advertising host", PathMode::advertise, std::nullopt, std::nullopt, PathKind::legacy},
    {"blank account token counts as none", PathMode::advertise, std::nullopt, " \n", PathKind::legacy},
    {"signed-in controller, advertising host", PathMode::advertise, std::nullopt, "account-token", PathKind::localV2},
    {"host that prefers version 2", PathMode::preferV2, std::nullopt, std::nullopt, PathKind::localV2},
    {"controller set to prefer version 2", PathMode::advertise, "preferV2", std::nullopt, PathKind::localV2},
    {"host without version 2", std::nullopt, std::nullopt, "account-token", PathKind::legacy},
};

class LocalPathTest : public ::testing::TestWithParam<AccountPathCase> {};

TEST_P(LocalPathTest, FollowsTheHostTheSettingAndTheAccountSession) {
  const AccountPathCase& c = GetParam();
  ControllerHarness h;
  if (c.controllerSetting) h.env["VANTREL_LOCAL_AUTHORIZATION_V2_MODE"] = *c.controllerSetting;
  if (c.accountToken) ASSERT_TRUE(h.tokens->write(*c.accountToken, VantrelTokenKey::authSessionToken).ok());
  auto& model = h.make();
  EXPECT_EQ(model.localAuthorizationV2Path(macAdvertisingMode(c.host)).kind(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalPathTest, ::testing::ValuesIn(kAccountPathCases),
                         [](const auto& info) { return readableTestName(info.param.name); });

TEST(ImportedPairingCodeTest, IsKeptForTheNextLegacyMacOnly) {
  ControllerHarness h;
  auto& model = h.make();
  auto storedCode = [&](const LocalNetworkMac& mac) {
    auto code = model.legacyLocalPairingCredential(mac);
    return code ? *code : std::optional<std::string>("unreadable");
  };

  // A Mac that goes the version 2 way leaves the code for the next one.
  ASSERT_TRUE(h.tokens->write("account-token", VantrelTokenKey::authSessionToken).ok());
  model.importedLocalPairingCode.set("12345678");
  LocalNetworkMac v2 = macAdvertisingMode(PathMode::preferV2);
  model.adoptImportedLocalPairingCode(v2);
  EXPECT_EQ(model.importedLocalPairingCode.peek(), std::optional<std::string>("12345678"));
  EXPECT_EQ(storedCode(v2), std::nullopt);

  // Signed out, an advertising Mac pairs with it, once.
  ASSERT_TRUE(h.tokens->remove(VantrelTokenKey::authSessionToken).ok());
  LocalNetworkMac mac = macAdvertisingMode(PathMode::advertise);
  model.adoptImportedLocalPairingCode(mac);
  EXPECT_EQ(storedCode(mac), std::optional<std::string>("12345678"));
  EXPECT_FALSE(model.importedLocalPairingCode.peek());

  // A Mac's own saved code is not replaced by a later import.
  model.importedLocalPairingCode.set("87654321");
  model.adoptImportedLocalPairingCode(mac);
  EXPECT_EQ(storedCode(mac), std::optional<std::string>("12345678"));
  EXPECT_EQ(model.importedLocalPairingCode.peek(), std::optional<std::string>("87654321"));
}

}  // namespace
}  // namespace vantrel::test
