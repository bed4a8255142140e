#include <gtest/gtest.h>

#include <string>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "tests/core/identity/SessionPurposes.h"

namespace vantrel {
namespace {

using Kind = VantrelSessionCryptoError::Kind;

// A host and a controller, each with its own identity and the other's key text.
class SessionCryptoTest : public ::testing::Test {
 protected:
  DeviceIdentity host_ = DeviceIdentity::generate();
  DeviceIdentity controller_ = DeviceIdentity::generate();
  std::string hostKey_ = host_.publicKeyBase64URL();
  std::string controllerKey_ = controller_.publicKeyBase64URL();
  Bytes frame_ = bytesFromString("\xFF\xD8 jpeg bytes \xFF\xD9");
};

TEST_F(SessionCryptoTest, EachPurposeOpensOnlyWithItself) {
  for (const auto& sealer : kSessionPurposes) {
    auto sealed = sealer.seal(frame_, host_, controllerKey_, "session-1");
    ASSERT_TRUE(sealed.ok()) << sealer.label;
    EXPECT_EQ(sealed->size(), frame_.size() + 28);
    for (const auto& opener : kSessionPurposes) {
      auto opened = opener.open(*sealed, controller_, hostKey_, "session-1");
      if (&sealer == &opener) {
        ASSERT_TRUE(opened.ok()) << sealer.label;
        EXPECT_EQ(*opened, frame_);
      } else {
        ASSERT_FALSE(opened.ok()) << sealer.label << " opened as " << opener.label;
        EXPECT_EQ(opened.error(), Kind::authenticationFailure);
      }
    }
  }
}

TEST_F(SessionCryptoTest, SealingTwiceUsesFreshNonces) {
  auto first = VantrelSessionCrypto::sealScreenFrame(frame_, host_, controllerKey_, "s");
  auto second = VantrelSessionCrypto::sealScreenFrame(frame_, host_, controllerKey_, "s");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(Bytes(first->begin(), first->begin() + 12), Bytes(second->begin(), second->begin() + 12));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(VantrelSessionCrypto::openScreenFrame(*first, controller_, hostKey_, "s").value(), frame_);
  EXPECT_EQ(VantrelSessionCrypto::openScreenFrame(*second, controller_, hostKey_, "s").value(), frame_);
}

struct SaltMismatch {
  const char* sealSalt;
  const char* openSalt;
  const char* reason;
};

const SaltMismatch kSaltMismatches[] = {
    {"session-1", "session-2", "other session"},
    {"session-1", " session-1", "salt is not trimmed"},
    {"session-1", "Session-1", "salt is case-sensitive"},
    {"", "x", "empty salt differs from any other"},
};

TEST_F(SessionCryptoTest, AnotherSaltOrPeerDoesNotOpen) {
  for (const auto& m : kSaltMismatches) {
    auto sealed = VantrelSessionCrypto::sealScreenFrame(frame_, host_, controllerKey_, m.sealSalt);
    ASSERT_TRUE(sealed.ok());
    auto opened = VantrelSessionCrypto::openScreenFrame(*sealed, controller_, hostKey_, m.openSalt);
    ASSERT_FALSE(opened.ok()) << m.reason;
    EXPECT_EQ(opened.error(), Kind::authenticationFailure) << m.reason;
    EXPECT_TRUE(VantrelSessionCrypto::openScreenFrame(*sealed, controller_, hostKey_, m.sealSalt).ok()) << m.reason;
  }
  auto sealed = VantrelSessionCrypto::sealScreenFrame(frame_, host_, controllerKey_, "s");
  auto stranger = DeviceIdentity::generate();
  auto wrongPeer = VantrelSessionCrypto::openScreenFrame(*sealed, stranger, hostKey_, "s");
  ASSERT_FALSE(wrongPeer.ok());
  EXPECT_EQ(wrongPeer.error(), Kind::authenticationFailure);
}

TEST_F(SessionCryptoTest, AnyChangedByteFailsAuthentication) {
  auto sealed = VantrelSessionCrypto::sealCommand(frame_, controller_, hostKey_, "session-1");
  ASSERT_TRUE(sealed.ok());
  for (std::size_t index : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed->size() - 17, sealed->size() - 16,
                            sealed->size() - 1}) {
    Bytes changed = *sealed;
    changed[index] ^= 0x01;
    auto opened = VantrelSessionCrypto::openCommand(changed, host_, controllerKey_, "session-1");
    ASSERT_FALSE(opened.ok()) << "byte " << index;
    EXPECT_EQ(opened.error(), Kind::authenticationFailure);
  }
}

TEST_F(SessionCryptoTest, HostAndControllerDeriveTheSameCommandKey) {
  auto atController = VantrelSessionCommandCrypto::derive(controller_, hostKey_, "session-9");
  auto atHost = VantrelSessionCommandCrypto::derive(host_, controllerKey_, "session-9");
  ASSERT_TRUE(atController.ok() && atHost.ok());
  EXPECT_EQ(atController->symmetricKey(), atHost->symmetricKey());
  EXPECT_EQ(VantrelSessionCrypto::commandKey(host_, controllerKey_, "session-9").value(), atHost->symmetricKey());
  EXPECT_NE(VantrelSessionCommandCrypto::derive(host_, controllerKey_, "session-10")->symmetricKey(),
            atHost->symmetricKey());

  Bytes command = bytesFromString("{\"type\":\"keyboard\",\"key\":\"c\"}");
  auto sealed = atController->seal(command);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(atHost->open(*sealed).value(), command);
  // The kept key, the purpose operation and the explicit-key form agree.
  EXPECT_EQ(VantrelSessionCrypto::openCommand(*sealed, host_, controllerKey_, "session-9").value(), command);
  auto viaKey = VantrelSessionCommandCrypto::sealWithKey(command, atHost->symmetricKey());
  EXPECT_EQ(VantrelSessionCommandCrypto::openWithKey(viaKey.value(), atController->symmetricKey()).value(), command);
  EXPECT_EQ(VantrelSessionCommandCrypto::algorithm, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(VantrelSessionCrypto::algorithm, VantrelSessionCommandCrypto::algorithm);
}

TEST_F(SessionCryptoTest, PairingCredentialUsesAGivenNonce) {
  Bytes code = bytesFromString("01234567");
  Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto first = VantrelSessionCrypto::sealLocalPairingCredential(code, controller_, hostKey_, "request", nonce);
  auto again = VantrelSessionCrypto::sealLocalPairingCredential(code, controller_, hostKey_, "request", nonce);
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(Bytes(first->begin(), first->begin() + 12), nonce);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(VantrelSessionCrypto::openLocalPairingCredential(*first, host_, controllerKey_, "request").value(), code);

  auto fresh = VantrelSessionCrypto::sealLocalPairingCredential(code, controller_, hostKey_, "request", std::nullopt);
  auto fresh2 = VantrelSessionCrypto::sealLocalPairingCredential(code, controller_, hostKey_, "request");
  ASSERT_TRUE(fresh.ok() && fresh2.ok());
  EXPECT_NE(Bytes(fresh->begin(), fresh->begin() + 12), Bytes(fresh2->begin(), fresh2->begin() + 12));

  auto shortNonce =
      VantrelSessionCrypto::sealLocalPairingCredential(code, controller_, hostKey_, "request", Bytes(8, 0));
  EXPECT_FALSE(shortNonce.ok());
}

TEST_F(SessionCryptoTest, SealedFormLengthLimits) {
  auto empty = VantrelSessionCrypto::sealLocalDirectAccess({}, host_, controllerKey_, "proof");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 28u);
  auto opened = VantrelSessionCrypto::openLocalDirectAccess(*empty, controller_, hostKey_, "proof");
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());

  Bytes tooShort(empty->begin(), empty->end() - 1);
  auto refused = VantrelSessionCrypto::openLocalDirectAccess(tooShort, controller_, hostKey_, "proof");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Kind::incorrectParameterSize);
  EXPECT_TRUE(refused.error().isPlatformCryptoError());

  auto box = VantrelSessionCrypto::sealedBox(*VantrelSessionCrypto::sealCombined(frame_, SymmetricKey{}));
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box->nonce.size(), 12u);
  EXPECT_EQ(box->ciphertext.size(), frame_.size());
  EXPECT_EQ(box->tag.size(), 16u);
  EXPECT_EQ(VantrelSessionCrypto::sealedBox(Bytes(27)).error(), Kind::incorrectParameterSize);
}

struct BadPeer {
  std::string text;
  Kind expected;
  const char* reason;
};

TEST_F(SessionCryptoTest, BadPeerKeysFailBeforeTheSealedBytesAreRead) {
  Bytes raw = controller_.rawPublicKey();
  Bytes prefixed{0x04};
  prefixed.insert(prefixed.end(), raw.begin(), raw.end());
  Bytes offCurve = raw;
  offCurve.back() ^= 0x01;
  const BadPeer kBadPeers[] = {
      {"*" + controllerKey_.substr(1), Kind::invalidPeerPublicKey, "asterisk"},
      {controllerKey_.substr(0, 40) + " " + controllerKey_.substr(40), Kind::invalidPeerPublicKey, "space"},
      {controllerKey_.substr(0, 85), Kind::invalidPeerPublicKey, "85 characters: remainder 1"},
      {"", Kind::invalidKey, "no bytes"},
      {base64URLEncodedString(prefixed), Kind::invalidKey, "65 bytes with the 0x04 prefix"},
      {base64URLEncodedString(Bytes(raw.begin(), raw.begin() + 32)), Kind::invalidKey, "X alone"},
      {base64URLEncodedString(offCurve), Kind::invalidKey, "not on the curve"},
      {base64URLEncodedString(Bytes(64, 0)), Kind::invalidKey, "all zero"},
  };
  // Too short to open: a bad key must still be what is reported.
  const Bytes shortSealed(5);
  for (const auto& bad : kBadPeers) {
    auto sealed = VantrelSessionCrypto::sealScreenFrame(frame_, host_, bad.text, "s");
    ASSERT_FALSE(sealed.ok()) << bad.reason;
    EXPECT_EQ(sealed.error(), bad.expected) << bad.reason;
    auto opened = VantrelSessionCrypto::openScreenFrame(shortSealed, host_, bad.text, "s");
    ASSERT_FALSE(opened.ok()) << bad.reason;
    EXPECT_EQ(opened.error(), bad.expected) << bad.reason;
    EXPECT_FALSE(VantrelSessionCommandCrypto::derive(host_, bad.text, "s").ok()) << bad.reason;
  }
  // Standard base64 with padding is still a peer key.
  auto standard = VantrelSessionCrypto::sealScreenFrame(frame_, host_, base64EncodedString(raw), "s");
  ASSERT_TRUE(standard.ok());
  EXPECT_EQ(VantrelSessionCrypto::openScreenFrame(*standard, controller_, hostKey_, "s").value(), frame_);
}

TEST(SessionCryptoErrorTest, DescriptionsAndEquality) {
  EXPECT_EQ(VantrelSessionCryptoError(Kind::invalidPeerPublicKey).description(), "The peer public key is not valid.");
  EXPECT_EQ(VantrelSessionCryptoError(Kind::missingCombinedCiphertext).description(),
            "The encrypted payload could not be serialized.");
  EXPECT_FALSE(VantrelSessionCryptoError(Kind::invalidPeerPublicKey).isPlatformCryptoError());
  EXPECT_TRUE(VantrelSessionCryptoError(Kind::authenticationFailure).isPlatformCryptoError());
  EXPECT_NE(VantrelSessionCryptoError(Kind::invalidPeerPublicKey), VantrelSessionCryptoError(Kind::invalidKey));
}

}  // namespace
}  // namespace vantrel
