// The sealed direct-access forms against an independent WebCrypto peer
// (Node): it opens what our host seals, and we open what it seals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/model/DirectAccess.h"
#include "tests/support/NodePeer.h"

namespace vantrel {
namespace {

using Json = nlohmann::json;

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
  Json peer = runPeer("seal", {{"peerPublicKey", host_.publicKeyBase64URL()}, {"items", Json::array()}});
  ASSERT_TRUE(peer.is_object());
  std::string controllerKey = peer["publicKey"].get<std::string>();

  auto device = *vantrel::json::decode<Device>(kDeviceJSON);
  DirectAccessConfigResponse config{device, "s3cret", 57852, true, 443, "direct-internet"};
  auto readiness = DirectReadinessResponse::make(device, "g", 57852, 443, true, true, {}, {"192.168.1.20"}, {}, {}, {},
                                                 PrivateMeshReadiness::notDetected(), std::nullopt, {});
  auto sealedConfig = sealDirectAccessConfig(config, host_, controllerKey, "proof_1");
  auto sealedReadiness = sealDirectReadiness(readiness, host_, controllerKey, "proof_1");
  ASSERT_TRUE(sealedConfig.ok() && sealedReadiness.ok());

  Json items = Json::array({
      {{"label", "vantrel-local-direct-access-v1"}, {"salt", "proof_1"}, {"sealed", sealedConfig->encryptedConfig}},
      {{"label", "vantrel-local-direct-readiness-v1"},
       {"salt", "proof_1"},
       {"sealed", sealedReadiness->encryptedReadiness}},
      // Crossed labels must not open.
      {{"label", "vantrel-local-direct-readiness-v1"}, {"salt", "proof_1"}, {"sealed", sealedConfig->encryptedConfig}},
  });
  Json opened = runPeer(
      "open", {{"privateJwk", peer["privateJwk"]}, {"peerPublicKey", host_.publicKeyBase64URL()}, {"items", items}});
  ASSERT_TRUE(opened.is_object());
  auto plain = [&](int i) { return stringFromBytes(*dataFromBase64URL(opened["plaintexts"][i].get<std::string>())); };
  EXPECT_EQ(plain(0), *vantrel::json::encode(config));
  EXPECT_EQ(plain(1), *vantrel::json::encode(readiness));
  EXPECT_TRUE(opened["plaintexts"][2].is_null());
}

TEST_F(DirectAccessInteropTest, WeOpenWhatAWebCryptoHostSealed) {
  std::string configText = std::string(R"({"device":)") + kDeviceJSON +
                           R"(,"tokenSecret":"t","listenPort":57852,"requiresHTTPS":true,)"
                           R"("recommendedExternalPort":443,"route":"direct-internet"})";
  Json sealed =
      runPeer("seal", {{"peerPublicKey", controller_.publicKeyBase64URL()},
                       {"items", Json::array({{{"label", "vantrel-local-direct-access-v1"},
                                               {"salt", "pairing-challenge"},
                                               {"plaintext", base64URLEncodedString(bytesFromString(configText))}}})}});
  ASSERT_TRUE(sealed.is_object());
  EncryptedDirectAccessConfigResponse envelope{sealed["sealed"][0].get<std::string>()};
  auto opened =
      openDirectAccessConfig(envelope, controller_, sealed["publicKey"].get<std::string>(), "pairing-challenge");
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  EXPECT_EQ(opened->tokenSecret, "t");
  EXPECT_EQ(*vantrel::json::encode(*opened), configText);
}

}  // namespace
}  // namespace vantrel
