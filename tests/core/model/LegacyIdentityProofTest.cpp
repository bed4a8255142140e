#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/approval/KeyFingerprint.h"
#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/model/Devices.h"
#include "core/model/LegacyIdentityProof.h"

namespace vantrel {
namespace {

using Error = VantrelLegacyLocalDeviceIdentityError;

// 32 zero bytes and 32 0xff bytes, unpadded base64url: both canonical.
constexpr const char* kChallenge = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kOtherChallenge = "__________________________________________8";

TEST(LegacyIdentityTranscriptTest, FramesFourLengthPrefixedItems) {
  Bytes expected = {0, 0, 0, 36};
  for (char c : std::string("vantrel-legacy-local-device-proof-v1")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 0, 2, 'c', 'h', 0, 0, 0, 3, 'i', 'd', '1', 0, 0, 0, 2, 0xC3, 0xA9});
  EXPECT_EQ(legacyIdentityProofTranscript("ch", "id1", std::string("\xC3\xA9")), expected)
      << "a key text is counted in bytes";

  Bytes withoutKey(expected.begin(), expected.end() - 6);
  withoutKey.insert(withoutKey.end(), {0, 0, 0, 0});
  EXPECT_EQ(legacyIdentityProofTranscript("ch", "id1", std::nullopt), withoutKey) << "no key is an empty item";
  EXPECT_EQ(legacyIdentityProofTranscript("ch", "id1", std::string()), withoutKey);
}

struct IdRow {
  std::string id;
  std::optional<std::string> key;
  bool matches;
  const char* reason;
};

TEST(DeviceIdMatchesPublicKeyTest, Table) {
  const std::string key = "BPkKeyText";
  const std::string fp = compactKeyFingerprint(key);
  const IdRow rows[] = {
      {localMacDeviceId(key), key, true, "the host's own id"},
      {"local-" + fp, key, true, "the prefix's dash also starts the suffix"},
      {"local-anything-" + fp, key, true, "any middle"},
      {" \t\n" + localMacDeviceId(key) + "\r\n", key, true, "id trimmed"},
      {"\xE2\x80\x83" + localMacDeviceId(key) + "\xC2\xA0", key, true, "id trimmed of Unicode spaces"},
      {"remote-mac-" + fp, key, false, "wrong prefix"},
      {"mac-" + fp, key, false, "ends with the fingerprint only"},
      {"Local-mac-" + fp, key, false, "prefix compared exactly"},
      {"local-mac" + fp, key, false, "no dash before the fingerprint"},
      {localMacDeviceId(key) + "0", key, false, "trailing character"},
      {"local-mac-" + keyFingerprint(key), key, false, "fingerprint with colons"},
      {localMacDeviceId(key), key + " ", false, "fingerprint taken of the key as given"},
      {localMacDeviceId(key), std::nullopt, false, "no key"},
      {"local-mac-" + compactKeyFingerprint(" \n"), std::string(" \n"), false, "key blank after trimming"},
      {"local-mac-" + compactKeyFingerprint(""), std::string(""), false, "empty key"},
  };
  for (const auto& row : rows) EXPECT_EQ(deviceIdMatchesPublicKey(row.id, row.key), row.matches) << row.reason;
  std::string upper = fp;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(deviceIdMatchesPublicKey("local-mac-" + upper, key)) << "fingerprint compared in lower case";
}

class LegacyIdentityProofTest : public ::testing::Test {
 protected:
  LegacyIdentityProofTest() : identity_(DeviceIdentity::generate()), device_(hostDevice(identity_)) {}

  static Device hostDevice(const DeviceIdentity& identity) {
    Device device;
    device.publicKey = identity.publicKeyBase64URL();
    device.id = localMacDeviceId(*device.publicKey);
    device.ownerId = "local";
    device.name = "Studio";
    device.platform = "macos";
    device.status = "online";
    return device;
  }

  VantrelLegacyLocalDeviceIdentityProof proof(const char* challenge = kChallenge) const {
    auto made = makeLegacyIdentityProof(challenge, device_, identity_);
    if (!made.ok()) ADD_FAILURE() << describe(made.error());
    return made.ok() ? *made : VantrelLegacyLocalDeviceIdentityProof{};
  }

  DeviceIdentity identity_;
  Device device_;
};

TEST_F(LegacyIdentityProofTest, MadeProofEchoesTheChallengeAndVerifies) {
  auto made = proof();
  EXPECT_EQ(made.challenge, kChallenge);
  auto der = dataFromBase64URL(made.signature);
  ASSERT_TRUE(der);
  EXPECT_EQ(base64URLEncodedString(*der), made.signature) << "unpadded base64url";
  EXPECT_TRUE(verifyP256Signature(identity_.rawPublicKey(),
                                  legacyIdentityProofTranscript(kChallenge, device_.id, device_.publicKey), *der));
  EXPECT_TRUE(verifyLegacyIdentityProof(made, kChallenge, device_));
  EXPECT_TRUE(verifyLegacyIdentityProof(proof(kOtherChallenge), kOtherChallenge, device_));
}

TEST_F(LegacyIdentityProofTest, MakingRefusesNonCanonicalChallenges) {
  const struct {
    std::string challenge;
    const char* reason;
  } rows[] = {
      {"", "empty"},
      {std::string(42, 'A'), "42 characters"},
      {std::string(44, 'A'), "44 characters"},
      {std::string(42, 'A') + "=", "padding"},
      {std::string(42, 'A') + "B", "non-zero spare bits"},
      {std::string(42, '/') + "A", "standard alphabet"},
      {std::string(42, 'A') + "\n", "line break"},
      {" " + std::string(42, 'A'), "leading space"},
  };
  for (const auto& row : rows) {
    auto made = makeLegacyIdentityProof(row.challenge, device_, identity_);
    ASSERT_FALSE(made.ok()) << row.reason;
    EXPECT_EQ(made.error(), Error::invalidChallenge) << row.reason;
  }
}

TEST_F(LegacyIdentityProofTest, MakingRefusesARecordThatIsNotThisHost) {
  Device noKey = device_;
  noKey.publicKey.reset();
  Device wrongId = device_;
  wrongId.id = "local-mac-000000000000000000000000";
  DeviceIdentity other = DeviceIdentity::generate();
  Device otherHost = hostDevice(other);  // consistent record, but another key
  for (const Device* device : {&noKey, &wrongId, &otherHost}) {
    auto made = makeLegacyIdentityProof(kChallenge, *device, identity_);
    ASSERT_FALSE(made.ok()) << device->id;
    EXPECT_EQ(made.error(), Error::invalidDeviceIdentity) << device->id;
  }
  auto badChallengeAndRecord = makeLegacyIdentityProof("x", noKey, identity_);
  ASSERT_FALSE(badChallengeAndRecord.ok());
  EXPECT_EQ(badChallengeAndRecord.error(), Error::invalidChallenge) << "the challenge is checked first";
}

TEST_F(LegacyIdentityProofTest, VerificationAnswersFalseForEveryMismatch) {
  const auto good = proof();
  auto otherCase = good;
  otherCase.challenge = "aAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

  auto flipped = good;
  auto der = *dataFromBase64URL(good.signature);
  der[der.size() - 1] ^= 0x01;
  flipped.signature = base64URLEncodedString(der);
  auto notBase64 = good;
  notBase64.signature = "***";
  auto emptySignature = good;
  emptySignature.signature = "";

  Device renamed = device_;  // another id that still matches the key
  renamed.id = "local-" + compactKeyFingerprint(*device_.publicKey);
  Device noKey = device_;
  noKey.publicKey.reset();
  DeviceIdentity other = DeviceIdentity::generate();
  Device otherHost = hostDevice(other);
  Device badKey = device_;
  badKey.publicKey = "not-a-key";
  badKey.id = localMacDeviceId(*badKey.publicKey);

  EXPECT_FALSE(verifyLegacyIdentityProof(std::nullopt, kChallenge, device_)) << "no proof";
  EXPECT_FALSE(verifyLegacyIdentityProof(good, kOtherChallenge, device_)) << "another challenge was sent";
  EXPECT_FALSE(verifyLegacyIdentityProof(otherCase, otherCase.challenge, device_)) << "signed over another challenge";
  EXPECT_FALSE(verifyLegacyIdentityProof(otherCase, kChallenge, device_)) << "challenge differs in letter case";
  EXPECT_FALSE(verifyLegacyIdentityProof(flipped, kChallenge, device_)) << "signature altered";
  EXPECT_FALSE(verifyLegacyIdentityProof(notBase64, kChallenge, device_)) << "signature not base64url";
  EXPECT_FALSE(verifyLegacyIdentityProof(emptySignature, kChallenge, device_)) << "empty signature";
  EXPECT_FALSE(verifyLegacyIdentityProof(good, kChallenge, renamed)) << "the id is signed";
  EXPECT_FALSE(verifyLegacyIdentityProof(good, kChallenge, noKey)) << "record without key";
  EXPECT_FALSE(verifyLegacyIdentityProof(good, kChallenge, otherHost)) << "record of another key";
  EXPECT_FALSE(verifyLegacyIdentityProof(good, kChallenge, badKey)) << "key that is no P-256 point";

  // A non-canonical challenge fails even when the proof echoes it and the signature holds.
  const std::string loose = std::string(42, 'A') + "B";
  auto der2 = identity_.sign(legacyIdentityProofTranscript(loose, device_.id, device_.publicKey));
  ASSERT_TRUE(der2.ok());
  VantrelLegacyLocalDeviceIdentityProof looseProof{loose, base64URLEncodedString(*der2)};
  EXPECT_FALSE(verifyLegacyIdentityProof(looseProof, loose, device_));
}

TEST(LegacyIdentityProofCodingTest, BothTextsAreRequired) {
  auto decoded = json::decode<VantrelLegacyLocalDeviceIdentityProof>(R"({"signature":"s","challenge":"c","x":1})");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*json::encode(*decoded), R"({"challenge":"c","signature":"s"})");
  for (const char* bad : {R"({"challenge":"c"})", R"({"challenge":"c","signature":null})",
                          R"({"challenge":1,"signature":"s"})", R"("c.s")"}) {
    EXPECT_FALSE(json::decode<VantrelLegacyLocalDeviceIdentityProof>(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vantrel
