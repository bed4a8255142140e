// Sealed envelopes, the session key schedule and transcript signatures
// against an independent peer written on Node's WebCrypto from the wire rules.
#include <gtest/gtest.h>

#include <limits>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/localauth/Establishment.h"
#include "tests/support/NodePeer.h"

namespace vantrel {
namespace {

using test::jsonMember;
using test::jsonString;

class LocalAuthorizationInteropTest : public test::NodePeerTest {
 protected:
  LocalAuthorizationInteropTest()
      : NodePeerTest("tests/core/localauth/localauth_peer.mjs", "local authorization peer") {}

  static SymmetricKey randomKey() {
    SymmetricKey key;
    Bytes random = secureRandomBytes(key.bytes.size());
    std::copy(random.begin(), random.end(), key.bytes.begin());
    return key;
  }
  static std::string keyText(const SymmetricKey& key) {
    return base64URLEncodedString(Bytes(key.bytes.begin(), key.bytes.end()));
  }

  // Numbers past 2^53 check that both ends frame the decimal text, not a double.
  AuthorizationSessionBinding session_{"host_\xC3\xA9", "controller_1", "session_1",
                                       std::numeric_limits<std::uint64_t>::max() - 1};
};

TEST_F(LocalAuthorizationInteropTest, ThePeerOpensOurAttemptsAndWeOpenItsReplies) {
  const SymmetricKey sendKey = randomKey();
  const SymmetricKey receiveKey = randomKey();
  const Bytes body = bytesFromString(R"({"type":"keyboard","payload":{"key":"a"}})");
  auto attempt = sealAttempt(session_, VantrelAuthorizationOperation::command, 9007199254740993ull, body, sendKey);
  ASSERT_TRUE(attempt);
  const std::string attemptText = stringFromBytes(attempt->encoded);

  JSONValue opened = runPeer(
      "open-attempt", JSONValue::object({{"key", jsonText(keyText(sendKey))}, {"attempt", jsonText(attemptText)}}));
  ASSERT_TRUE(opened.asObject());
  EXPECT_EQ(jsonString(jsonMember(opened, "body")), base64URLEncodedString(body));
  EXPECT_EQ(jsonMember(opened, "digestMatches").asBool(), true);

  const Bytes resultBody = bytesFromString(R"({"status":"completed"})");
  JSONValue sealed = runPeer("seal-reply", JSONValue::object({{"key", jsonText(keyText(receiveKey))},
                                                              {"attempt", jsonText(attemptText)},
                                                              {"body", jsonText(base64URLEncodedString(resultBody))},
                                                              {"operation", jsonText("command_result")}}));
  ASSERT_TRUE(sealed.asObject());
  const VantrelAuthorizationReply reply{bytesFromString(jsonString(jsonMember(sealed, "reply")))};
  auto plaintext = openReply(reply, *attempt, session_, VantrelAuthorizationOperation::commandResult, receiveKey);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(*plaintext, resultBody);
}

TEST_F(LocalAuthorizationInteropTest, BothEndsDeriveTheSameSessionKeys) {
  const DeviceIdentity ours = makeEphemeralKeyPair();
  const std::vector<std::string> transcript{"vantrel-local-authorization-v2", "session-open-reply", "2", "",
                                            "\xC3\xA9"};
  JSONValue peer = runPeer("derive", JSONValue::object({{"peerPublicKey", jsonText(ours.publicKeyBase64URL())},
                                                        {"transcript", JSONValue::stringArray(transcript)}}));
  ASSERT_TRUE(peer.asObject());
  auto keys = deriveSessionKeys(ours, jsonString(jsonMember(peer, "publicKey")), transcript);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keyText(keys->controllerToHost), jsonString(jsonMember(peer, "controllerToHost")));
  EXPECT_EQ(keyText(keys->hostToController), jsonString(jsonMember(peer, "hostToController")));
}

TEST_F(LocalAuthorizationInteropTest, ThePeerVerifiesOurTranscriptSignatures) {
  const DeviceIdentity identity = DeviceIdentity::generate();
  std::vector<std::string> transcript{"vantrel-local-authorization-v2", "session-open-request", "2", ""};
  auto signature = signTranscript(identity, transcript);
  ASSERT_TRUE(signature);
  JSONObject input{{"publicKey", jsonText(identity.publicKeyBase64URL())},
                   {"transcript", JSONValue::stringArray(transcript)},
                   {"signature", jsonText(*signature)}};
  EXPECT_EQ(jsonMember(runPeer("verify", JSONValue::object(input)), "valid").asBool(), true);
  input["transcript"] = JSONValue::stringArray({"vantrel-local-authorization-v2", "session-open-request", "2"});
  EXPECT_EQ(jsonMember(runPeer("verify", JSONValue::object(input)), "valid").asBool(), false);
}

}  // namespace
}  // namespace vantrel
