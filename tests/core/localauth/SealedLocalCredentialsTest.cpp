// Sealed pairing and direct credentials: the controller seals, the host opens
// and authenticates the request that carries the credential.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <set>

#include "core/api/APIClient.h"
#include "core/concurrency/ManualClock.h"
#include "core/encoding/Base64.h"
#include "core/identity/SessionCrypto.h"
#include "core/localauth/SealedCredentialAuthenticator.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/model/DirectAccess.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/support/AsyncTest.h"

namespace vantrel {
namespace {

using CredentialError = VantrelLocalPairingCredentialError;
using AuthKind = VantrelLocalSealedCredentialAuthenticationError::Kind;

const std::string kChallenge = base64URLEncodedString(Bytes(32, 0x11));

std::optional<CredentialError> credentialError(const VantrelLocalCredentialSealingError& e) {
  if (const auto* own = std::get_if<CredentialError>(&e)) return *own;
  return std::nullopt;
}

class SealedCredentialTest : public ::testing::Test {
 protected:
  DeviceIdentity host = DeviceIdentity::generate();
  DeviceIdentity controller = DeviceIdentity::generate();
};

TEST_F(SealedCredentialTest, BothFormsOpenOnTheHostWithTheTrimmedSecret) {
  auto pairing = sealPairingCredential("  123456\n", kChallenge, controller, host.publicKeyBase64URL());
  ASSERT_TRUE(pairing.ok());
  EXPECT_TRUE(pairing->starts_with("local.v2." + controller.publicKeyBase64URL() + "." + kChallenge + "."));
  EXPECT_TRUE(isPairingCredentialToken(*pairing));
  EXPECT_FALSE(isDirectCredentialToken(*pairing));
  auto opened = openPairingCredential(*pairing, host);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, (VantrelLocalPairingCredential::Opened{"123456", controller.publicKeyBase64URL(), kChallenge}));

  auto direct = sealDirectCredential("direct-secret", kChallenge, controller, host.publicKeyBase64URL());
  ASSERT_TRUE(direct.ok());
  EXPECT_TRUE(direct->starts_with("direct.v2."));
  auto openedDirect = openDirectCredential(*direct, host);
  ASSERT_TRUE(openedDirect.ok());
  EXPECT_EQ(openedDirect->secret, "direct-secret");

  // A fresh nonce every time: the same secret never seals to the same text.
  EXPECT_NE(*pairing, *sealPairingCredential("123456", kChallenge, controller, host.publicKeyBase64URL()));
  // Each form opens only as itself, and only for the host it was sealed for.
  EXPECT_EQ(openDirectCredential(*pairing, host).error(), CredentialError::invalidToken);
  EXPECT_EQ(openPairingCredential(*pairing, DeviceIdentity::generate()).error(), CredentialError::decryptionFailed);
}

struct BadSealCase {
  const char* reason;
  std::string secret;
  std::string challenge;
  CredentialError expected;
};

const BadSealCase kBadSeals[] = {
    {"secret of only blanks", " \n\t ", kChallenge, CredentialError::emptyCredential},
    {"44-character challenge", "123456", kChallenge + "A", CredentialError::invalidChallenge},
    // "R" carries bits that a 32-byte value never sets in its last character.
    {"spare bits set", "123456", kChallenge.substr(0, 42) + "R", CredentialError::invalidChallenge},
    {"standard alphabet", "123456", "+" + kChallenge.substr(1), CredentialError::invalidChallenge},
    {"empty challenge", "123456", "", CredentialError::invalidChallenge},
};

TEST_F(SealedCredentialTest, SealingRefusesBlankSecretsAndNonCanonicalChallenges) {
  for (const auto& c : kBadSeals) {
    auto sealed = sealPairingCredential(c.secret, c.challenge, controller, host.publicKeyBase64URL());
    ASSERT_FALSE(sealed.ok()) << c.reason;
    EXPECT_EQ(credentialError(sealed.error()), c.expected) << c.reason;
  }
}

TEST_F(SealedCredentialTest, ContextParsingRefusesEveryMalformedPart) {
  const std::string good = *sealPairingCredential("123456", kChallenge, controller, host.publicKeyBase64URL());
  const std::string key = controller.publicKeyBase64URL();
  const std::string sealedPart = good.substr(good.rfind('.') + 1);
  const struct {
    const char* reason;
    std::string text;
  } bad[] = {
      {"six parts", good + ".x"},
      {"four parts", "local.v2." + key + "." + kChallenge},
      {"version 3", "local.v3." + key + "." + kChallenge + "." + sealedPart},
      {"empty key", "local.v2.." + kChallenge + "." + sealedPart},
      {"challenge not canonical", "local.v2." + key + "." + kChallenge.substr(1) + "." + sealedPart},
      {"sealed part not base64url", "local.v2." + key + "." + kChallenge + ".a*b"},
  };
  ASSERT_TRUE(pairingSealingContext(good).ok());
  for (const auto& c : bad) {
    auto context = pairingSealingContext(c.text);
    ASSERT_FALSE(context.ok()) << c.reason;
    EXPECT_EQ(context.error(), CredentialError::invalidToken) << c.reason;
  }
}

TEST_F(SealedCredentialTest, EmptyPlaintextDoesNotOpen) {
  auto sealed = VantrelSessionCrypto::sealLocalPairingCredential({}, controller, host.publicKeyBase64URL(), kChallenge);
  ASSERT_TRUE(sealed.ok());
  const std::string text =
      "local.v2." + controller.publicKeyBase64URL() + "." + kChallenge + "." + base64URLEncodedString(*sealed);
  EXPECT_EQ(openPairingCredential(text, host).error(), CredentialError::decryptionFailed);
}

TEST_F(SealedCredentialTest, DirectAccessConfigurationOpensForTheController) {
  DirectAccessConfigResponse config;
  config.tokenSecret = "direct-secret";
  config.listenPort = 57852;
  config.route = "direct-internet";
  auto sealed = VantrelLocalDirectAccessConfigProtector::seal(config, host, controller.publicKeyBase64URL(), "salt");
  ASSERT_TRUE(sealed.ok());
  auto bytes = dataFromBase64URL(*sealed);
  ASSERT_TRUE(bytes);
  auto opened = VantrelSessionCrypto::openLocalDirectAccess(*bytes, controller, host.publicKeyBase64URL(), "salt");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(json::decode<DirectAccessConfigResponse>(stringFromBytes(*opened)).value(), config);
}

// ---- the host's authentication of a request ----

asio::awaitable<LocalCredentialCheckResult> answer(LocalCredentialCheckResult result) { co_return result; }

class SealedRequestAuthenticationTest : public SealedCredentialTest {
 protected:
  SealedRequestAuthenticationTest() {
    checks.credentialIsCurrent = [this](VantrelLocalSealedCredentialKind kind, std::string secret, std::string) {
      ++credentialChecks;
      const std::string& current = kind == VantrelLocalSealedCredentialKind::localPairing ? pairingCode : directSecret;
      return answer(secret == current);
    };
    checks.recordFreshNonce = [this](std::string key, std::string nonce, Clock::WallTime expiresAt) {
      if (storeFailure) return answer(Unexpected{LocalCredentialCheckFailure{"replay store unavailable"}});
      lastExpiry = expiresAt;
      if (afterNonce) afterNonce();
      return answer(seenNonces.insert(key + "|" + nonce).second);
    };
  }

  // A request signed by the controller now (or `skew` away from now).
  SealedCredentialRequest signedRequest(std::string method, std::string target, std::string body,
                                        std::chrono::seconds skew = {}) {
    SealedCredentialRequest request;
    request.credential =
        *sealPairingCredential(pairingCode, randomBase64URLNonce(), controller, host.publicKeyBase64URL());
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    auto headers = requestProofHeaders(request.method, request.target, request.credential, request.body,
                                       randomBase64URLNonce(), clock.wallNow() + skew, controller);
    request.nonce = headers->at(0).second;
    request.issuedAt = headers->at(1).second;
    request.proof = headers->at(2).second;
    return request;
  }

  Result<VantrelAuthenticatedLocalSealedCredential, SealedCredentialAuthenticationFailure> authenticate(
      SealedCredentialRequest request) {
    return test::runAsync(authenticateSealedCredential(std::move(request), host, clock, checks));
  }

  static std::optional<AuthKind> refusal(
      const Result<VantrelAuthenticatedLocalSealedCredential, SealedCredentialAuthenticationFailure>& result) {
    if (result.ok()) return std::nullopt;
    if (const auto* e = std::get_if<VantrelLocalSealedCredentialAuthenticationError>(&result.error())) return e->kind();
    return std::nullopt;
  }

  ManualClock clock;
  std::string pairingCode = "123456";
  std::string directSecret = "direct-secret";
  std::set<std::string> seenNonces;
  int credentialChecks = 0;
  bool storeFailure = false;
  std::function<void()> afterNonce;
  Clock::WallTime lastExpiry;
  SealedCredentialChecks checks;
};

TEST_F(SealedRequestAuthenticationTest, AcceptsAPercentEncodedTargetSignedAsSent) {
  const std::string target = "/v1/devices/host%2Fone/detail?name=a%20b";
  auto request = signedRequest("post", target, R"({"x":1})");
  const std::string nonce = *request.nonce;
  auto result = authenticate(request);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->kind, VantrelLocalSealedCredentialKind::localPairing);
  EXPECT_EQ(result->secret, "123456");
  EXPECT_EQ(result->controllerPublicKey, controller.publicKeyBase64URL());
  EXPECT_EQ(result->nonce, nonce);
  EXPECT_EQ(result->expiresAt, std::chrono::floor<std::chrono::seconds>(clock.wallNow()) + std::chrono::seconds(270));
  EXPECT_EQ(lastExpiry, result->expiresAt);
  EXPECT_EQ(credentialChecks, 2);

  // The same request with the target decoded, as a URL type would report it,
  // is not what was signed.
  auto decoded = signedRequest("POST", target, R"({"x":1})");
  decoded.target = "/v1/devices/host/one/detail?name=a b";
  EXPECT_EQ(refusal(authenticate(decoded)), AuthKind::invalidRequestProof);
}

// The API client signs the target it sends, escapes and all, so the host
// accepts what the client put on the wire.
TEST_F(SealedRequestAuthenticationTest, TheAPIClientsSignedRequestsAreAccepted) {
  const std::string token =
      *sealDirectCredential(directSecret, randomBase64URLNonce(), controller, host.publicKeyBase64URL());
  VantrelAPIClient client("http://127.0.0.1:57852", std::make_shared<testing::ScriptedHttpTransport>(), controller,
                          clock);
  const std::string path = "/v1/devices/" + VantrelAPIClient::pathSegment("host/one");
  auto built = client.makeRequest("POST", path, token, {}, {{"name", "a b"}}, std::string(R"({"x":1})"), kAcceptJSON);
  ASSERT_TRUE(built.ok());
  SealedCredentialRequest request;
  request.credential = token;
  request.method = built->method;
  request.target = built->url.substr(std::string("http://127.0.0.1:57852").size());
  EXPECT_NE(request.target.find('%'), std::string::npos) << request.target;
  request.body = *built->body;
  for (const auto& h : built->headers) {
    if (h.name == VantrelLocalPairingRequestProof::nonceHeader) request.nonce = h.value;
    if (h.name == VantrelLocalPairingRequestProof::issuedAtHeader) request.issuedAt = h.value;
    if (h.name == VantrelLocalPairingRequestProof::proofHeader) request.proof = h.value;
  }
  auto result = authenticate(request);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->kind, VantrelLocalSealedCredentialKind::directAccess);
  EXPECT_EQ(result->secret, directSecret);
}

TEST_F(SealedRequestAuthenticationTest, ARepeatedRequestIsAReplay) {
  auto request = signedRequest("GET", "/v1/device", "");
  ASSERT_TRUE(authenticate(request).ok());
  EXPECT_EQ(refusal(authenticate(request)), AuthKind::replayedRequest);
}

TEST_F(SealedRequestAuthenticationTest, IssuedAtMustFallInsideTheWindowEndsIncluded) {
  const struct {
    std::chrono::seconds skew;
    bool accepted;
  } cases[] = {{std::chrono::seconds(-270), true},
               {std::chrono::seconds(-271), false},
               {std::chrono::seconds(30), true},
               {std::chrono::seconds(31), false}};
  for (const auto& c : cases) {
    auto result = authenticate(signedRequest("GET", "/v1/device", "", c.skew));
    EXPECT_EQ(result.ok(), c.accepted) << c.skew.count();
    if (!c.accepted) {
      EXPECT_EQ(refusal(result), AuthKind::invalidRequestProof) << c.skew.count();
    }
  }
}

TEST_F(SealedRequestAuthenticationTest, AFractionalIssuedAtVerifiesOnlyAsSigned) {
  auto request = signedRequest("GET", "/v1/device", "");
  const std::string fractional = *request.issuedAt + ".0";
  // Reworded header, old signature: the window test passes, the proof does not.
  auto reworded = request;
  reworded.issuedAt = fractional;
  EXPECT_EQ(refusal(authenticate(reworded)), AuthKind::invalidRequestProof);
  // Signed over that very text: accepted.
  auto signature = controller.sign(VantrelLocalPairingRequestProof::transcript("GET", "/v1/device", request.credential,
                                                                               "", *request.nonce, fractional));
  reworded.proof = base64URLEncodedString(*signature);
  EXPECT_TRUE(authenticate(reworded).ok());
}

TEST_F(SealedRequestAuthenticationTest, RefusalsNameTheirStep) {
  auto good = signedRequest("GET", "/v1/device", "");
  auto noNonce = good;
  noNonce.nonce.reset();
  auto badIssuedAt = good;
  badIssuedAt.issuedAt = "soon";
  auto otherBody = good;
  otherBody.body = "{}";
  auto sixParts = good;
  sixParts.credential += ".x";
  auto version3 = good;
  version3.credential.replace(6, 2, "v3");
  auto emptyKey = good;
  emptyKey.credential = "local.v2.." + kChallenge + ".AAAA";
  auto resealed = good;
  resealed.credential = *sealPairingCredential(pairingCode, kChallenge, controller, host.publicKeyBase64URL());
  const struct {
    const char* reason;
    SealedCredentialRequest request;
    AuthKind expected;
  } cases[] = {
      {"no nonce header", noNonce, AuthKind::invalidRequestProof},
      {"issued-at not a number", badIssuedAt, AuthKind::invalidRequestProof},
      {"body changed after signing", otherBody, AuthKind::invalidRequestProof},
      {"six parts", sixParts, AuthKind::unsupportedCredential},
      {"version 3", version3, AuthKind::unsupportedCredential},
      {"empty key", emptyKey, AuthKind::invalidSealedCredential},
      // Re-sealed credential, old proof: refused before anything is opened.
      {"credential swapped after signing", resealed, AuthKind::invalidRequestProof},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(authenticate(c.request)), c.expected) << c.reason;
  EXPECT_TRUE(seenNonces.empty());
  EXPECT_EQ(credentialChecks, 0);

  // Well signed, but for a code that is no longer the host's.
  pairingCode = "999999";
  EXPECT_EQ(refusal(authenticate(good)), AuthKind::invalidCredential);
  EXPECT_TRUE(seenNonces.empty());
}

TEST_F(SealedRequestAuthenticationTest, ACodeResetWhileTheNonceIsRecordedRefuses) {
  auto request = signedRequest("GET", "/v1/device", "");
  afterNonce = [this] { pairingCode = "reset"; };
  EXPECT_EQ(refusal(authenticate(request)), AuthKind::invalidCredential);
  EXPECT_EQ(seenNonces.size(), 1u);
}

TEST_F(SealedRequestAuthenticationTest, AFailingCheckPassesThrough) {
  storeFailure = true;
  auto result = authenticate(signedRequest("GET", "/v1/device", ""));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(std::get<LocalCredentialCheckFailure>(result.error()).description, "replay store unavailable");
}

}  // namespace
}  // namespace vantrel
