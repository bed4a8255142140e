// The sealed direct-access forms against an independent WebCrypto peer
// (Node): it opens what our host seals, and we open what it seals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/model/DirectAccess.h"
#include "tests/support/NodePeer.h"

namespace vantrel {
namespace {

using test::jsonElement;
using test::jsonMember;
using test::jsonString;

JSONValue accessItem(const char* label, const char* salt, const char* field, const std::string& text) {
  return JSONValue::object({{"label", jsonText(label)}, {"salt", jsonText(salt)}, {field, jsonText(text)}});
}

constexpr const char* kDeviceJSON =
    R"({"id":"local-mac-e3b0","ownerId":"local","name":"Studio","platform":"macos","capabilities":{},)"
    R"("status":"online","createdAt":"t","updatedAt":"t"})";

class DirectAccessInteropTest : public test::NodePeerTest {
 protected:
  DirectAccessInteropTest() : NodePeerTest("tests/core/identity/webcrypto_peer.mjs", "WebCrypto peer") {}

  DeviceIdentity host_ = DeviceIdentity::generate();
  DeviceIdentity controller_ = DeviceIdentity::generate();
};

TEST_F(DirectAccessInteropTest, WebCryptoOpensOurSealedConfigAndReadiness) {
  // A WebCrypto controller: its key pair comes from a seal run with no items.
  JSONValue peer = runPeer("seal", JSONValue::object({{"peerPublicKey", jsonText(host_.publicKeyBase64URL())},
                                                      {"items", JSONValue::array({})}}));
  ASSERT_TRUE(peer.asObject());
  std::string controllerKey = jsonString(jsonMember(peer, "publicKey"));

  auto device = *vantrel::json::decode<Device>(kDeviceJSON);
  DirectAccessConfigResponse config{device, "s3cret", 57852, true, 443, "direct-internet"};
  auto readiness = DirectReadinessResponse::make(device, "g", 57852, 443, true, true, {}, {"192.168.1.20"}, {}, {}, {},
                                                 PrivateMeshReadiness::notDetected(), std::nullopt, {});
  auto sealedConfig = sealDirectAccessConfig(config, host_, controllerKey, "proof_1");
  auto sealedReadiness = sealDirectReadiness(readiness, host_, controllerKey, "proof_1");
  ASSERT_TRUE(sealedConfig.ok() && sealedReadiness.ok());

  JSONArray items{
      accessItem("vantrel-local-direct-access-v1", "proof_1", "sealed", sealedConfig->encryptedConfig),
      accessItem("vantrel-local-direct-readiness-v1", "proof_1", "sealed", sealedReadiness->encryptedReadiness),
      // Crossed labels must not open.
      accessItem("vantrel-local-direct-readiness-v1", "proof_1", "sealed", sealedConfig->encryptedConfig),
  };
  JSONValue opened = runPeer("open", JSONValue::object({{"privateJwk", jsonMember(peer, "privateJwk")},
                                                        {"peerPublicKey", jsonText(host_.publicKeyBase64URL())},
                                                        {"items", JSONValue::array(items)}}));
  ASSERT_TRUE(opened.asObject());
  const JSONValue& plaintexts = jsonMember(opened, "plaintexts");
  auto plain = [&](std::size_t i) {
    return stringFromBytes(dataFromBase64URL(jsonString(jsonElement(plaintexts, i))).value_or(Bytes{}));
  };
  EXPECT_EQ(plain(0), *vantrel::json::encode(config));
  EXPECT_EQ(plain(1), *vantrel::json::encode(readiness));
  ASSERT_TRUE(plaintexts.asArray());
  EXPECT_EQ(plaintexts.asArray()->size(), 3u);
  EXPECT_TRUE(jsonElement(plaintexts, 2).isNull());
}

TEST_F(DirectAccessInteropTest, WeOpenWhatAWebCryptoHostSealed) {
  std::string configText = std::string(R"({"device":)") + kDeviceJSON +
                           R"(,"tokenSecret":"t","listenPort":57852,"requiresHTTPS":true,)"
                           R"("recommendedExternalPort":443,"route":"direct-internet"})";
  JSONValue sealed = runPeer(
      "seal",
      JSONValue::object(
          {{"peerPublicKey", jsonText(controller_.publicKeyBase64URL())},
           {"items", JSONValue::array({accessItem("vantrel-local-direct-access-v1", "pairing-challenge", "plaintext",
                                                  base64URLEncodedString(bytesFromString(configText)))})}}));
  ASSERT_TRUE(sealed.asObject());
  EncryptedDirectAccessConfigResponse envelope{jsonString(jsonElement(jsonMember(sealed, "sealed"), 0))};
  auto opened =
      openDirectAccessConfig(envelope, controller_, jsonString(jsonMember(sealed, "publicKey")), "pairing-challenge");
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  EXPECT_EQ(opened->tokenSecret, "t");
  EXPECT_EQ(*vantrel::json::encode(*opened), configText);
}

}  // namespace
}  // namespace vantrel
