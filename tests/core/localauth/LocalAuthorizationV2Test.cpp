#include "core/localauth/LocalAuthorizationV2.h"

#include <gtest/gtest.h>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/Digest.h"
#include "core/json/Json.h"

namespace vantrel {
namespace {

using Mode = VantrelLocalAuthorizationRolloutMode;

struct ModeCase {
  std::optional<std::string> configured;
  Mode expected;
};

// An unset variable advertises; anything set but unrecognised disables; no
// spelling reaches requireV2.
const ModeCase kModeCases[] = {
    {std::nullopt, Mode::advertise}, {"", Mode::disabled},           {"   \n\t", Mode::disabled},
    {"enabled", Mode::disabled},     {"disabled", Mode::disabled},   {"  ADVERTISE\n", Mode::advertise},
    {" PreferV2\n", Mode::preferV2}, {"prefer_v2", Mode::preferV2},  {"PREFER-V2", Mode::preferV2},
    {"requireV2", Mode::preferV2},   {"REQUIRE_V2", Mode::preferV2}, {"require-v2", Mode::preferV2},
    {"prefer v2", Mode::disabled},
};

TEST(LocalAuthorizationRolloutModeTest, ReadsConfigurationByTheTable) {
  for (const auto& c : kModeCases) {
    EXPECT_EQ(rolloutModeFromConfiguration(c.configured), c.expected) << (c.configured ? *c.configured : "<unset>");
  }
}

TEST(LocalAuthorizationRolloutModeTest, ReadsTheEnvironmentVariable) {
  EXPECT_EQ(rolloutModeFromEnvironment(environmentFrom({})), Mode::advertise);
  EXPECT_EQ(rolloutModeFromEnvironment(environmentFrom({{"VANTREL_LOCAL_AUTHORIZATION_V2_MODE", "prefer_v2"}})),
            Mode::preferV2);
  EXPECT_EQ(rolloutModeFromEnvironment(environmentFrom({{"VANTREL_LOCAL_AUTHORIZATION_V2_MODE", ""}})), Mode::disabled);
}

struct ModeHolder {
  Mode mode;
  static ModeHolder fromJSON(const json::ObjectReader& r) { return {r.required<Mode>("mode")}; }
  void toJSON(const json::ObjectWriter& w) const { w.put("mode", mode); }
};

TEST(LocalAuthorizationRolloutModeTest, JSONTakesOnlyTheExactRawValues) {
  for (Mode mode : kAllRolloutModes) {
    auto text = json::encode(ModeHolder{mode});
    ASSERT_TRUE(text);
    auto back = json::decode<ModeHolder>(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->mode, mode);
  }
  // The configuration's spellings are not wire values.
  for (const char* text : {R"({"mode":"preferv2"})", R"({"mode":"RequireV2"})", R"({"mode":""})", R"({"mode":2})"})
    EXPECT_FALSE(json::decode<ModeHolder>(text)) << text;
  EXPECT_FALSE(isEnabled(Mode::disabled));
  EXPECT_TRUE(isEnabled(Mode::advertise));
  EXPECT_TRUE(isEnabled(Mode::requireV2));
}

TEST(LocalAuthorizationVocabularyTest, RawValuesRoundTripAndRefuseOtherTexts) {
  for (auto op : {VantrelAuthorizationOperation::command, VantrelAuthorizationOperation::commandResult,
                  VantrelAuthorizationOperation::signal, VantrelAuthorizationOperation::screenFrame,
                  VantrelAuthorizationOperation::status, VantrelAuthorizationOperation::end,
                  VantrelAuthorizationOperation::endResult})
    EXPECT_EQ(operationFromRawValue(rawValue(op)), op);
  EXPECT_EQ(rawValue(VantrelAuthorizationOperation::screenFrame), "screen_frame");
  EXPECT_EQ(rawValue(VantrelAuthorizationOperation::endResult), "end_result");
  EXPECT_EQ(rawValue(VantrelLocalAuthorizationIntent::guidedView), "guided_view");
  EXPECT_EQ(rawValue(VantrelAuthorizationDirection::hostToController), "host_to_controller");
  EXPECT_FALSE(operationFromRawValue("Command"));
  EXPECT_FALSE(intentFromRawValue("fullControl"));
  EXPECT_FALSE(directionFromRawValue("controller-to-host"));
  EXPECT_EQ(errorDescription(VantrelLocalAuthorizationError::authorizationFailed), "Local authorization failed.");
  EXPECT_EQ(errorDescription(VantrelLocalAuthorizationError::resultUncertain),
            "Vantrel could not confirm whether the operation completed.");
}

struct TranscriptCase {
  std::vector<std::string> items;
  Bytes expected;
};

// Counts are UTF-8 bytes, big-endian, four bytes each; nothing else is added.
const TranscriptCase kTranscriptCases[] = {
    {{}, {}},
    {{""}, {0, 0, 0, 0}},
    {{"ab", ""}, {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0}},
    {{"\xC3\xA9"}, {0, 0, 0, 2, 0xC3, 0xA9}},  // "é": one character, two bytes
    {{std::string(258, 'x')},
     [] {
       Bytes b{0, 0, 1, 2};
       b.insert(b.end(), 258, 'x');
       return b;
     }()},
};

TEST(LocalAuthorizationTranscriptTest, FramesEachTextWithItsByteCount) {
  for (const auto& c : kTranscriptCases) EXPECT_EQ(encodeTranscript(c.items), c.expected);
}

TEST(LocalAuthorizationTranscriptTest, DigestIsUnpaddedBase64URLOfSHA256) {
  // SHA-256 of nothing: e3b0c442 98fc1c14 ... (FIPS 180-2).
  EXPECT_EQ(authorizationDigest(Bytes{}), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(authorizationDigest(std::string_view("abc")).size(), 43u);
  EXPECT_EQ(authorizationDigest(std::string_view("abc")), authorizationDigest(bytesFromString("abc")));
}

struct Base64URLCase {
  const char* text;
  std::optional<Bytes> expected;
  const char* reason;
};

const Base64URLCase kBase64URLCases[] = {
    {"", Bytes{}, "empty reads as nothing"},
    {"-_8", Bytes{0xfb, 0xff}, "remainder 3 gets one ="},
    {"_w", Bytes{0xff}, "remainder 2 gets two ="},
    {"AAAAA", std::nullopt, "remainder 1 never reads"},
    {"AA A", std::nullopt, "white space is outside the alphabet"},
    {"AA*A", std::nullopt, "so is any other character"},
    {"AA\n", std::nullopt, "a line break too"},
};

TEST(LocalAuthorizationTranscriptTest, Base64URLRestoresPaddingAndRefusesOtherCharacters) {
  for (const auto& c : kBase64URLCases) EXPECT_EQ(dataFromBase64URL(c.text), c.expected) << c.reason;
  EXPECT_EQ(base64URLEncodedString(Bytes{0xfb, 0xff}), "-_8");
}

class TranscriptSignatureTest : public ::testing::Test {
 protected:
  DeviceIdentity identity = DeviceIdentity::generate();
  std::vector<std::string> items{"vantrel-local-authorization-v2", "test", ""};
};

TEST_F(TranscriptSignatureTest, VerifiesOnlyTheSignedTranscriptUnderTheRawKey) {
  auto signature = signTranscript(identity, items);
  ASSERT_TRUE(signature);
  const std::string key = identity.publicKeyBase64URL();
  EXPECT_TRUE(verifyTranscriptSignature(*signature, items, key));

  auto changed = items;
  changed.back() = "x";
  EXPECT_FALSE(verifyTranscriptSignature(*signature, changed, key));
  // Moving a byte across a field boundary changes the framing.
  EXPECT_FALSE(verifyTranscriptSignature(*signature, {"vantrel-local-authorization-v2", "tes", "t"}, key));
  EXPECT_FALSE(verifyTranscriptSignature(*signature, items, DeviceIdentity::generate().publicKeyBase64URL()));
}

TEST_F(TranscriptSignatureTest, MalformedKeysAndSignaturesAreFalse) {
  auto signature = signTranscript(identity, items);
  ASSERT_TRUE(signature);
  Bytes prefixed{0x04};
  prefixed.insert(prefixed.end(), identity.rawPublicKey().begin(), identity.rawPublicKey().end());
  EXPECT_FALSE(verifyTranscriptSignature(*signature, items, base64URLEncodedString(prefixed))) << "65-byte key";

  // A raw r||s signature is not DER.
  Bytes raw(64, 0x11);
  EXPECT_FALSE(verifyTranscriptSignature(base64URLEncodedString(raw), items, identity.publicKeyBase64URL()));
  EXPECT_FALSE(verifyTranscriptSignature("not base64!", items, identity.publicKeyBase64URL()));
  EXPECT_FALSE(verifyTranscriptSignature(*signature, items, "AAAAA"));
  EXPECT_FALSE(verifyTranscriptSignature("", items, identity.publicKeyBase64URL()));
}

TEST(LocalAuthorizationVocabularyTest, ConstantTimeEqualsComparesBytes) {
  EXPECT_TRUE(constantTimeEquals(std::string_view(""), std::string_view("")));
  EXPECT_TRUE(constantTimeEquals(std::string_view("witness"), std::string_view("witness")));
  EXPECT_FALSE(constantTimeEquals(std::string_view("witness"), std::string_view("witnesS")));
  EXPECT_FALSE(constantTimeEquals(std::string_view("witness"), std::string_view("witness ")));
}

TEST(LocalAuthorizationVocabularyTest, NormalizedHostIdentityTrimsAndRequiresBoth) {
  auto normalized = normalizedHostIdentity("  host_1\n", "\tkey ");
  ASSERT_TRUE(normalized);
  EXPECT_EQ(*normalized, (NormalizedHostIdentity{"host_1", "key"}));
  for (auto [id, key] : {std::pair{" \n", "key"}, std::pair{"host", ""}}) {
    auto refused = normalizedHostIdentity(id, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VantrelLocalAuthorizationError::pairingRequired);
  }
}

}  // namespace
}  // namespace vantrel
