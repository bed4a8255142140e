// Session crypto against an independent implementation: Node's WebCrypto
// seals what we open and opens what we seal, for every purpose label.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/identity/DeviceIdentity.h"
#include "core/identity/SessionCrypto.h"
#include "tests/core/identity/SessionPurposes.h"
#include "tests/support/NodePeer.h"

namespace vantrel {
namespace {

using Json = nlohmann::json;

struct Payload {
  std::string salt;
  Bytes plaintext;
};

// Per label: an empty plaintext (28 sealed bytes), an empty salt, and a
// non-ASCII salt that must go in as UTF-8.
std::vector<Payload> payloads() {
  Bytes large(300);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return {
      {"session-42", {}},
      {"", large},
      {"pr\xC3\xB8ve/\xC3\xBC id", bytesFromString("{\"type\":\"keyboard\"}")},
  };
}

class WebCryptoInteropTest : public test::NodePeerTest {
 protected:
  WebCryptoInteropTest() : NodePeerTest("tests/core/identity/webcrypto_peer.mjs", "WebCrypto peer") {}

  // A WebCrypto key pair of the peer: {publicKey, privateJwk}.
  Json newPeerKey() {
    Json input = {{"peerPublicKey", own_.publicKeyBase64URL()}, {"items", Json::array()}};
    return runPeer("seal", input);
  }

  DeviceIdentity own_ = DeviceIdentity::generate();
};

TEST_F(WebCryptoInteropTest, WebCryptoSealsAndWeOpenEveryPurpose) {
  Json items = Json::array();
  for (const auto& purpose : kSessionPurposes)
    for (const auto& p : payloads())
      items.push_back({{"label", purpose.label}, {"salt", p.salt}, {"plaintext", base64URLEncodedString(p.plaintext)}});
  Json output = runPeer("seal", {{"peerPublicKey", own_.publicKeyBase64URL()}, {"items", items}});
  ASSERT_TRUE(output.is_object());
  const std::string peerKey = output["publicKey"].get<std::string>();
  ASSERT_EQ(peerKey.size(), 86u);

  std::size_t index = 0;
  for (const auto& purpose : kSessionPurposes) {
    for (const auto& p : payloads()) {
      SCOPED_TRACE(std::string(purpose.label) + " salt=" + p.salt);
      auto sealed = dataFromBase64URL(output["sealed"][index++].get<std::string>());
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(sealed->size(), p.plaintext.size() + 28);
      auto opened = purpose.open(*sealed, own_, peerKey, p.salt);
      ASSERT_TRUE(opened.ok()) << opened.error().description();
      EXPECT_EQ(*opened, p.plaintext);

      if (purpose.label == VantrelSessionPurpose::command) {
        auto crypto = VantrelSessionCommandCrypto::derive(own_, peerKey, p.salt);
        ASSERT_TRUE(crypto.ok());
        EXPECT_EQ(crypto->open(*sealed).value(), p.plaintext);
      }
    }
  }
}

TEST_F(WebCryptoInteropTest, WeSealAndWebCryptoOpensEveryPurpose) {
  Json peer = newPeerKey();
  ASSERT_TRUE(peer.is_object());
  const std::string peerKey = peer["publicKey"].get<std::string>();

  Json items = Json::array();
  std::vector<Bytes> expected;
  for (const auto& purpose : kSessionPurposes) {
    for (const auto& p : payloads()) {
      auto sealed = purpose.seal(p.plaintext, own_, peerKey, p.salt);
      ASSERT_TRUE(sealed.ok()) << purpose.label << ": " << sealed.error().description();
      items.push_back({{"label", purpose.label}, {"salt", p.salt}, {"sealed", base64URLEncodedString(*sealed)}});
      expected.push_back(p.plaintext);
    }
  }
  // The kept command key and a caller-given pairing nonce take other paths.
  auto commandCrypto = VantrelSessionCommandCrypto::derive(own_, peerKey, "session-42");
  ASSERT_TRUE(commandCrypto.ok());
  Bytes command = bytesFromString("{\"type\":\"pointer\"}");
  items.push_back({{"label", VantrelSessionPurpose::command},
                   {"salt", "session-42"},
                   {"sealed", base64URLEncodedString(commandCrypto->seal(command).value())}});
  expected.push_back(command);
  Bytes code = bytesFromString("12345678");
  Bytes nonce(12, 0x5A);
  auto pairing = VantrelSessionCrypto::sealLocalPairingCredential(code, own_, peerKey, "nonce-text", nonce);
  ASSERT_TRUE(pairing.ok());
  items.push_back({{"label", VantrelSessionPurpose::localPairingCredential},
                   {"salt", "nonce-text"},
                   {"sealed", base64URLEncodedString(*pairing)}});
  expected.push_back(code);

  // A control: one payload under the wrong label must not open on the peer either.
  items.push_back({{"label", VantrelSessionPurpose::screenFrame},
                   {"salt", "nonce-text"},
                   {"sealed", base64URLEncodedString(*pairing)}});

  Json output = runPeer(
      "open", {{"privateJwk", peer["privateJwk"]}, {"peerPublicKey", own_.publicKeyBase64URL()}, {"items", items}});
  ASSERT_TRUE(output.is_object());
  const Json& plaintexts = output["plaintexts"];
  ASSERT_EQ(plaintexts.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(items[i].dump());
    ASSERT_TRUE(plaintexts[i].is_string()) << "the peer could not open it";
    EXPECT_EQ(dataFromBase64URL(plaintexts[i].get<std::string>()), expected[i]);
  }
  EXPECT_TRUE(plaintexts.back().is_null());
}

TEST_F(WebCryptoInteropTest, NodeVerifiesOurDERSignature) {
  Bytes message = bytesFromString("POST /v1/local/pair\nnonce=abc");
  auto signature = own_.sign(message);
  ASSERT_TRUE(signature.ok());
  Json input = {{"publicKey", own_.publicKeyBase64URL()},
                {"message", base64URLEncodedString(message)},
                {"signature", base64URLEncodedString(*signature)}};
  EXPECT_EQ(runPeer("verify", input)["valid"], true);
  input["message"] = base64URLEncodedString(bytesFromString("something else"));
  EXPECT_EQ(runPeer("verify", input)["valid"], false);
}

}  // namespace
}  // namespace vantrel
