// Session crypto against an independent implementation: Node's WebCrypto
// seals what we open and opens what we seal, for every purpose label.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

using test::jsonDump;
using test::jsonElement;
using test::jsonMember;
using test::jsonString;

// One item of a seal or open run.
JSONValue peerItem(std::string_view label, const std::string& salt, std::string_view field, const std::string& text) {
  return JSONValue::object(
      {{"label", jsonText(label)}, {"salt", jsonText(salt)}, {std::string(field), jsonText(text)}});
}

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
  JSONValue newPeerKey() {
    return runPeer("seal", JSONValue::object({{"peerPublicKey", jsonText(own_.publicKeyBase64URL())},
                                              {"items", JSONValue::array({})}}));
  }

  DeviceIdentity own_ = DeviceIdentity::generate();
};

TEST_F(WebCryptoInteropTest, WebCryptoSealsAndWeOpenEveryPurpose) {
  JSONArray items;
  for (const auto& purpose : kSessionPurposes)
    for (const auto& p : payloads())
      items.push_back(peerItem(purpose.label, p.salt, "plaintext", base64URLEncodedString(p.plaintext)));
  JSONValue output = runPeer("seal", JSONValue::object({{"peerPublicKey", jsonText(own_.publicKeyBase64URL())},
                                                        {"items", JSONValue::array(items)}}));
  ASSERT_TRUE(output.asObject());
  const std::string peerKey = jsonString(jsonMember(output, "publicKey"));
  ASSERT_EQ(peerKey.size(), 86u);

  std::size_t index = 0;
  for (const auto& purpose : kSessionPurposes) {
    for (const auto& p : payloads()) {
      SCOPED_TRACE(std::string(purpose.label) + " salt=" + p.salt);
      auto sealed = dataFromBase64URL(jsonString(jsonElement(jsonMember(output, "sealed"), index++)));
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
  JSONValue peer = newPeerKey();
  ASSERT_TRUE(peer.asObject());
  const std::string peerKey = jsonString(jsonMember(peer, "publicKey"));

  JSONArray items;
  std::vector<Bytes> expected;
  for (const auto& purpose : kSessionPurposes) {
    for (const auto& p : payloads()) {
      auto sealed = purpose.seal(p.plaintext, own_, peerKey, p.salt);
      ASSERT_TRUE(sealed.ok()) << purpose.label << ": " << sealed.error().description();
      items.push_back(peerItem(purpose.label, p.salt, "sealed", base64URLEncodedString(*sealed)));
      expected.push_back(p.plaintext);
    }
  }
  // The kept command key and a caller-given pairing nonce take other paths.
  auto commandCrypto = VantrelSessionCommandCrypto::derive(own_, peerKey, "session-42");
  ASSERT_TRUE(commandCrypto.ok());
  Bytes command = bytesFromString("{\"type\":\"pointer\"}");
  items.push_back(peerItem(VantrelSessionPurpose::command, "session-42", "sealed",
                           base64URLEncodedString(commandCrypto->seal(command).value())));
  expected.push_back(command);
  Bytes code = bytesFromString("12345678");
  Bytes nonce(12, 0x5A);
  auto pairing = VantrelSessionCrypto::sealLocalPairingCredential(code, own_, peerKey, "nonce-text", nonce);
  ASSERT_TRUE(pairing.ok());
  items.push_back(peerItem(VantrelSessionPurpose::localPairingCredential, "nonce-text", "sealed",
                           base64URLEncodedString(*pairing)));
  expected.push_back(code);

  // A control: one payload under the wrong label must not open on the peer either.
  items.push_back(
      peerItem(VantrelSessionPurpose::screenFrame, "nonce-text", "sealed", base64URLEncodedString(*pairing)));

  JSONValue output = runPeer("open", JSONValue::object({{"privateJwk", jsonMember(peer, "privateJwk")},
                                                        {"peerPublicKey", jsonText(own_.publicKeyBase64URL())},
                                                        {"items", JSONValue::array(items)}}));
  ASSERT_TRUE(output.asObject());
  const JSONArray* plaintexts = jsonMember(output, "plaintexts").asArray();
  ASSERT_TRUE(plaintexts);
  ASSERT_EQ(plaintexts->size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(jsonDump(items[i]));
    ASSERT_TRUE((*plaintexts)[i].asString()) << "the peer could not open it";
    EXPECT_EQ(dataFromBase64URL(jsonString((*plaintexts)[i])), expected[i]);
  }
  EXPECT_TRUE(plaintexts->back().isNull());
}

TEST_F(WebCryptoInteropTest, NodeVerifiesOurDERSignature) {
  Bytes message = bytesFromString("POST /v1/local/pair\nnonce=abc");
  auto signature = own_.sign(message);
  ASSERT_TRUE(signature.ok());
  JSONObject input{{"publicKey", jsonText(own_.publicKeyBase64URL())},
                   {"message", jsonText(base64URLEncodedString(message))},
                   {"signature", jsonText(base64URLEncodedString(*signature))}};
  EXPECT_EQ(jsonMember(runPeer("verify", JSONValue::object(input)), "valid").asBool(), true);
  input["message"] = jsonText(base64URLEncodedString(bytesFromString("something else")));
  EXPECT_EQ(jsonMember(runPeer("verify", JSONValue::object(input)), "valid").asBool(), false);
}

}  // namespace
}  // namespace vantrel
