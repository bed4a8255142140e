#include <gtest/gtest.h>

#include <limits>

#include "core/encoding/Base64.h"
#include "core/identity/CommandCryptoCache.h"
#include "core/model/SealedTraffic.h"

namespace vantrel {
namespace {

struct Peers {
  DeviceIdentity host = DeviceIdentity::generate();
  DeviceIdentity controller = DeviceIdentity::generate();
};

TEST(SealedTrafficTest, HostOpensTheCommandTheControllerBuilt) {
  Peers peers;
  const std::string sessionId = "session-1";
  auto sender = VantrelSessionCommandCrypto::derive(peers.controller, peers.host.publicKeyBase64URL(), sessionId);
  ASSERT_TRUE(sender.ok());
  std::string key = makeCommandKey("keyboard_text");
  ASSERT_EQ(key.rfind("keyboard_text-", 0), 0u);
  ASSERT_EQ(key.size(), std::string("keyboard_text-").size() + 36);

  JSONObject payload{{"text", JSONValue::string("hi")}};
  auto command = makeEncryptedCommand(*sender, peers.controller.publicKeyBase64URL(), "keyboard_text", payload,
                                      sessionId, key, "2025-03-14T09:26:53.589Z");
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->type, "encrypted_command");
  EXPECT_EQ(command->idempotencyKey, key);

  auto envelope = EncryptedCommandEnvelope::fromJSONObject(command->payload);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->encryption, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(envelope->contentFormat, "vantrel-command-v1+json");
  EXPECT_EQ(envelope->senderPublicKey, peers.controller.publicKeyBase64URL());
  auto sealed = dataFromBase64(envelope->commandBase64);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(static_cast<std::int64_t>(sealed->size()), envelope->byteLength);

  // The host derives from its own key and the sender key carried in the envelope.
  CommandCryptoCache cache;
  auto opener = cache.cryptoFor(peers.host, envelope->senderPublicKey, sessionId);
  ASSERT_TRUE(opener.ok());
  auto plaintext = opener->open(*sealed);
  ASSERT_TRUE(plaintext.ok());
  auto plain = json::decode<VantrelPlainCommandEnvelope>(stringFromBytes(*plaintext));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->type, "keyboard_text");
  EXPECT_EQ(plain->payload, payload);
  EXPECT_EQ(plain->sessionId, sessionId);
  EXPECT_EQ(plain->commandId, key);
  EXPECT_EQ(plain->idempotencyKey, key);
  EXPECT_EQ(plain->sentAt, "2025-03-14T09:26:53.589Z");

  // Another session's key does not open it.
  auto other = VantrelSessionCommandCrypto::derive(peers.host, envelope->senderPublicKey, "session-2");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->open(*sealed).ok());
}

TEST(SealedTrafficTest, CommandCryptoCacheDerivesAgainOnlyWhenTheContextChanges) {
  Peers peers;
  CommandCryptoCache cache;
  auto first = cache.cryptoFor(peers.host, peers.controller.publicKeyBase64URL(), "s1");
  auto again = cache.cryptoFor(peers.host, peers.controller.publicKeyBase64URL(), "s1");
  auto otherSession = cache.cryptoFor(peers.host, peers.controller.publicKeyBase64URL(), "s2");
  ASSERT_TRUE(first.ok() && again.ok() && otherSession.ok());
  EXPECT_EQ(first->symmetricKey().bytes, again->symmetricKey().bytes);
  EXPECT_NE(first->symmetricKey().bytes, otherSession->symmetricKey().bytes);
  EXPECT_FALSE(cache.cryptoFor(peers.host, "not*a*key", "s2").ok());
  // A failed derivation leaves the kept key usable for its own context.
  auto back = cache.cryptoFor(peers.host, peers.controller.publicKeyBase64URL(), "s2");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->symmetricKey().bytes, otherSession->symmetricKey().bytes);
}

// A payload that cannot be written is told apart from a failed seal, so a
// sender can say which went wrong; the cache forgets its key on request.
TEST(SealedTrafficTest, AnUnwritablePayloadFailsWithoutASealingError) {
  Peers peers;
  CommandCryptoCache cache;
  auto crypto = cache.cryptoFor(peers.controller, peers.host.publicKeyBase64URL(), "s1");
  ASSERT_TRUE(crypto.ok());
  EXPECT_EQ(cache.context(), "s1|" + peers.controller.publicKeyBase64URL() + "|" + peers.host.publicKeyBase64URL());
  const JSONObject unwritable{{"deltaX", JSONValue::number(std::numeric_limits<double>::quiet_NaN())}};
  auto sealed = makeEncryptedCommand(*crypto, peers.controller.publicKeyBase64URL(), "scroll", unwritable, "s1",
                                     makeCommandKey("scroll"), "2025-03-14T09:26:53.589Z");
  ASSERT_FALSE(sealed.ok());
  EXPECT_FALSE(sealed.error().crypto);
  cache.forget();
  EXPECT_FALSE(cache.context());
}

TEST(SealedTrafficTest, SealedFrameKeepsSizesAndOpensForTheController) {
  Peers peers;
  Bytes jpeg(1000, 0xAB);
  ScreenFramePayload plain{"jpeg", std::nullopt, std::nullopt, base64EncodedString(jpeg), 640, 400,
                           1280,   800,          1000,         "2025-03-14T09:26:53.589Z"};
  auto sealed = sealScreenFramePayload(plain, peers.host, peers.controller.publicKeyBase64URL(), "session-1");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->format, "jpeg+a256gcm");
  EXPECT_EQ(sealed->contentFormat, "jpeg");
  EXPECT_EQ(sealed->encryption, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(sealed->byteLength, 1028);  // 12-byte nonce and 16-byte tag added
  EXPECT_EQ(sealed->imageBase64.size(), 1372u);
  EXPECT_EQ(sealed->width, 640);
  EXPECT_EQ(sealed->displayHeight, 800);
  EXPECT_EQ(sealed->capturedAt, plain.capturedAt);

  auto bytes = dataFromBase64(sealed->imageBase64);
  ASSERT_TRUE(bytes.has_value());
  auto opened =
      VantrelSessionCrypto::openScreenFrame(*bytes, peers.controller, peers.host.publicKeyBase64URL(), "session-1");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, jpeg);
}

TEST(SealedTrafficTest, SealingFailsWithoutAUsableControllerKeyOrImage) {
  Peers peers;
  ScreenFramePayload plain{"jpeg", std::nullopt, std::nullopt, "AAAA", 1, 1, 1, 1, 3, "t"};
  auto noKey = sealScreenFramePayload(plain, peers.host, "", "s");
  EXPECT_FALSE(noKey.ok());
  plain.imageBase64 = "not base64!";
  EXPECT_FALSE(sealScreenFramePayload(plain, peers.host, peers.controller.publicKeyBase64URL(), "s").ok());
}

}  // namespace
}  // namespace vantrel
