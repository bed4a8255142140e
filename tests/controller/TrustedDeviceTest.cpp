// Whether the controller trusts a host's key: the mode its model chooses
// for a host, and what the verifier accepts, refuses and writes in each mode
// with and without the host's Local Pairing Code.
#include <gtest/gtest.h>

#include "controller/routes/TrustedDeviceVerifier.h"
#include "core/approval/KeyFingerprint.h"
#include "core/identity/DeviceIdentity.h"
#include "core/json/Json.h"
#include "core/localauth/LegacyDeviceProof.h"
#include "core/storage/TokenStore.h"
#include "tests/support/ReadableTestName.h"

namespace vantrel::test {
namespace {

using Mode = TrustedDeviceKeyMode;

const std::string kKey = DeviceIdentity::generate().publicKeyBase64URL();
const std::string kOtherKey = DeviceIdentity::generate().publicKeyBase64URL();

Device hostPresenting(std::optional<std::string> key) {
  Device device;
  device.id = "mac-1";
  device.name = "Studio";
  device.publicKey = std::move(key);
  return device;
}

// ---- the mode ----

struct ModeCase {
  const char* name;
  bool seeded;  // the record of seen hosts was seeded without error
  std::optional<LocalAuthorizationHostKey> target;
  std::optional<LocalAuthorizationHostKey> bound;
  std::optional<std::string> presentedKey;
  Mode expected;
};

const ModeCase kModeCases[] = {
    // A sound record of seen hosts pins on first use, even while version 2 verifies the same key.
    {"seeded", true, std::nullopt, std::nullopt, kKey, Mode::pinOnFirstUse},
    {"seeded while verifying this key", true, LocalAuthorizationHostKey{"mac-1", kKey}, std::nullopt, kKey,
     Mode::pinOnFirstUse},
    {"unseeded, nothing vouches", false, std::nullopt, std::nullopt, kKey, Mode::requirePinnedKey},
    {"unseeded, verifying this key", false, LocalAuthorizationHostKey{"mac-1", kKey}, std::nullopt, kKey,
     Mode::verifiedByLocalAuthorization},
    {"unseeded, bound session of this key", false, std::nullopt, LocalAuthorizationHostKey{"mac-1", kKey}, kKey,
     Mode::verifiedByLocalAuthorization},
    {"presented key trimmed before the compare", false, std::nullopt, LocalAuthorizationHostKey{"mac-1", kKey},
     " " + kKey + "\n", Mode::verifiedByLocalAuthorization},
    {"bound session of another key", false, std::nullopt, LocalAuthorizationHostKey{"mac-1", kOtherKey}, kKey,
     Mode::requirePinnedKey},
    {"bound session of another host", false, std::nullopt, LocalAuthorizationHostKey{"mac-2", kKey}, kKey,
     Mode::requirePinnedKey},
    {"verifying another host", false, LocalAuthorizationHostKey{"mac-2", kKey}, std::nullopt, kKey,
     Mode::requirePinnedKey},
    {"host without a key", false, LocalAuthorizationHostKey{"mac-1", ""}, LocalAuthorizationHostKey{"mac-1", ""},
     std::nullopt, Mode::requirePinnedKey},
};

class TrustedDeviceKeyModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TrustedDeviceKeyModeTest, OnlyLocalAuthorizationOfThisHostAndKeyStandsInForAPin) {
  const auto& c = GetParam();
  EXPECT_EQ(trustedDeviceKeyModeFor(hostPresenting(c.presentedKey), c.seeded, c.target, c.bound), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustedDeviceKeyModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return readableTestName(info.param.name); });

// ---- the verifier ----

struct VerifyCase {
  const char* name;
  std::optional<std::string> pinned;    // stored pin for mac-1
  std::optional<std::string> enrolled;  // key enrolled under kCode
  std::optional<std::string> presentedKey;
  bool withCode;
  Mode mode;
  bool fingerprint;   // a newly trusted key's fingerprint comes back
  const char* error;  // the error's text begins so; "" for success
  std::optional<std::string> pinAfter;
};

constexpr const char* kCode = "12345678";

const VerifyCase kVerifyCases[] = {
    {"first use pins", std::nullopt, std::nullopt, kKey, false, Mode::pinOnFirstUse, true, "", kKey},
    {"pinned key passes", kKey, std::nullopt, kKey, false, Mode::pinOnFirstUse, false, "", kKey},
    {"changed key refused", kOtherKey, std::nullopt, kKey, false, Mode::pinOnFirstUse, false,
     "Peer mac-1 public key changed from ", kOtherKey},
    {"no key without a code", std::nullopt, std::nullopt, std::nullopt, false, Mode::pinOnFirstUse, false,
     "Peer mac-1 did not provide a public key.", std::nullopt},
    {"unpinned host needs pairing", std::nullopt, std::nullopt, kKey, false, Mode::requirePinnedKey, false,
     "Pair this Controller with the Host again.", std::nullopt},
    {"required pin present", kKey, std::nullopt, kKey, false, Mode::requirePinnedKey, false, "", kKey},
    {"required pin differs", kOtherKey, std::nullopt, kKey, false, Mode::requirePinnedKey, false,
     "Peer mac-1 public key changed from ", kOtherKey},
    {"local authorization accepts without pinning", std::nullopt, std::nullopt, kKey, false,
     Mode::verifiedByLocalAuthorization, false, "", std::nullopt},
    {"local authorization still refused by a conflicting pin", kOtherKey, std::nullopt, kKey, false,
     Mode::verifiedByLocalAuthorization, false, "Peer mac-1 public key changed from ", kOtherKey},
    {"code enrolls the key and pins nothing", std::nullopt, std::nullopt, kKey, true, Mode::requirePinnedKey, true, "",
     std::nullopt},
    {"code with the enrolled key", std::nullopt, kKey, kKey, true, Mode::pinOnFirstUse, false, "", std::nullopt},
    {"code with another enrolled key", std::nullopt, kOtherKey, kKey, true, Mode::pinOnFirstUse, false,
     "This Mac's device key changed from ", std::nullopt},
    {"code does not override a conflicting pin", kOtherKey, std::nullopt, kKey, true, Mode::pinOnFirstUse, false,
     "Peer mac-1 public key changed from ", kOtherKey},
    {"code without a key", std::nullopt, std::nullopt, std::nullopt, true, Mode::pinOnFirstUse, false,
     "This Mac did not provide a device key.", std::nullopt},
};

class TrustedDeviceVerifierTest : public ::testing::TestWithParam<VerifyCase> {};

std::optional<std::string> pinOf(TokenStore& store, const std::string& id) {
  auto text = store.read(VantrelTokenKey::pinnedDevicePublicKeys);
  if (!text || !*text) return std::nullopt;
  auto pins = json::decode<std::map<std::string, std::string>>(**text);
  if (!pins || !pins->count(id)) return std::nullopt;
  return pins->at(id);
}

TEST_P(TrustedDeviceVerifierTest, AcceptsOnlyWithTheProofOfItsMode) {
  const auto& c = GetParam();
  MemoryTokenStore store;
  if (c.pinned) {
    ASSERT_TRUE(store
                    .write(*json::encode(std::map<std::string, std::string>{{"mac-1", *c.pinned}}),
                           VantrelTokenKey::pinnedDevicePublicKeys)
                    .ok());
  }
  if (c.enrolled) {
    ASSERT_TRUE(VantrelLocalDeviceEnrollment(store).enrollDeviceKey(kCode, *c.enrolled));
  }
  VantrelTrustedDeviceVerifier verifier(store);
  verifier.setSessionID("session-1");
  auto result = verifier.verifyTrustedDevice(hostPresenting(c.presentedKey), c.mode,
                                             [&]() -> ModelResult<std::optional<std::string>> {
                                               return c.withCode ? std::optional<std::string>(kCode) : std::nullopt;
                                             });
  if (*c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().localizedDescription().rfind(c.error, 0), 0u) << result.error().localizedDescription();
    // A refusal is never remembered.
    EXPECT_EQ(verifier.verifiedKeyCount(), 0u);
  } else {
    ASSERT_TRUE(result) << result.error().localizedDescription();
    EXPECT_EQ(result->has_value(), c.fingerprint);
    if (*result) EXPECT_EQ(**result, keyFingerprint(*c.presentedKey));
    EXPECT_EQ(verifier.verifiedKeyCount(), 1u);
  }
  EXPECT_EQ(pinOf(store, "mac-1"), c.pinAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrustedDeviceVerifierTest, ::testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return readableTestName(info.param.name); });

TEST(TrustedDeviceVerifierCacheTest, RemembersASuccessForTheLiveSessionOnly) {
  MemoryTokenStore store;
  VantrelTrustedDeviceVerifier verifier(store);
  int lookups = 0;
  auto lookup = [&]() -> ModelResult<std::optional<std::string>> {
    ++lookups;
    return std::optional<std::string>();
  };
  verifier.setSessionID("session-1");
  auto first = verifier.verifyTrustedDevice(hostPresenting(kKey), Mode::pinOnFirstUse, lookup);
  ASSERT_TRUE(first && *first);
  // The same host and key again: nothing read, no second trust message.
  auto again = verifier.verifyTrustedDevice(hostPresenting(kKey), Mode::pinOnFirstUse, lookup);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(lookups, 1);
  // A new key mid-session is checked, and refused against the pin.
  EXPECT_FALSE(verifier.verifyTrustedDevice(hostPresenting(kOtherKey), Mode::pinOnFirstUse, lookup));
  EXPECT_EQ(lookups, 2);
  // Another session starts empty.
  verifier.setSessionID("session-2");
  EXPECT_EQ(verifier.verifiedKeyCount(), 0u);
  EXPECT_TRUE(verifier.verifyTrustedDevice(hostPresenting(kKey), Mode::pinOnFirstUse, lookup));
  EXPECT_EQ(lookups, 3);
  // With no session nothing is kept.
  verifier.setSessionID(std::nullopt);
  EXPECT_TRUE(verifier.verifyTrustedDevice(hostPresenting(kKey), Mode::pinOnFirstUse, lookup));
  EXPECT_EQ(verifier.verifiedKeyCount(), 0u);
  // The code lookup's own failure ends the check.
  auto failing = []() -> ModelResult<std::optional<std::string>> {
    return Unexpected{ModelError(VantrelLocalAuthorizationError::pairingRequired)};
  };
  EXPECT_FALSE(verifier.verifyTrustedDevice(hostPresenting(kKey), Mode::pinOnFirstUse, failing));
}

}  // namespace
}  // namespace vantrel::test
