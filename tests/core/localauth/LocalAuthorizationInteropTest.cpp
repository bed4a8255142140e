// Sealed envelopes, the session key schedule and transcript signatures
// against an independent peer written on Node's WebCrypto from the wire rules.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/encoding/Base64.h"
#include "core/identity/Digest.h"
#include "core/localauth/Establishment.h"
#include "tests/support/NodePeer.h"

namespace vantrel {
namespace {

using Json = nlohmann::json;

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

  Json opened = runPeer("open-attempt", {{"key", keyText(sendKey)}, {"attempt", attemptText}});
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(opened["body"], base64URLEncodedString(body));
  EXPECT_EQ(opened["digestMatches"], true);

  const Bytes resultBody = bytesFromString(R"({"status":"completed"})");
  Json sealed = runPeer("seal-reply", {{"key", keyText(receiveKey)},
                                       {"attempt", attemptText},
                                       {"body", base64URLEncodedString(resultBody)},
                                       {"operation", "command_result"}});
  ASSERT_TRUE(sealed.is_object());
  const VantrelAuthorizationReply reply{bytesFromString(sealed["reply"].get<std::string>())};
  auto plaintext = openReply(reply, *attempt, session_, VantrelAuthorizationOperation::commandResult, receiveKey);
  ASSERT_TRUE(plaintext);
  EXPECT_EQ(*plaintext, resultBody);
}

TEST_F(LocalAuthorizationInteropTest, BothEndsDeriveTheSameSessionKeys) {
  const DeviceIdentity ours = makeEphemeralKeyPair();
  const std::vector<std::string> transcript{"vantrel-local-authorization-v2", "session-open-reply", "2", "",
                                            "\xC3\xA9"};
  Json peer = runPeer("derive", {{"peerPublicKey", ours.publicKeyBase64URL()}, {"transcript", transcript}});
  ASSERT_TRUE(peer.is_object());
  auto keys = deriveSessionKeys(ours, peer["publicKey"].get<std::string>(), transcript);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keyText(keys->controllerToHost), peer["controllerToHost"]);
  EXPECT_EQ(keyText(keys->hostToController), peer["hostToController"]);
}

TEST_F(LocalAuthorizationInteropTest, ThePeerVerifiesOurTranscriptSignatures) {
  const DeviceIdentity identity = DeviceIdentity::generate();
  std::vector<std::string> transcript{"vantrel-local-authorization-v2", "session-open-request", "2", ""};
  auto signature = signTranscript(identity, transcript);
  ASSERT_TRUE(signature);
  Json input = {{"publicKey", identity.publicKeyBase64URL()}, {"transcript", transcript}, {"signature", *signature}};
  EXPECT_EQ(runPeer("verify", input)["valid"], true);
  input["transcript"] = std::vector<std::string>{"vantrel-local-authorization-v2", "session-open-request", "2"};
  EXPECT_EQ(runPeer("verify", input)["valid"], false);
}

}  // namespace
}  // namespace vantrel
