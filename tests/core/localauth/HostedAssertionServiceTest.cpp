// The hosted assertion calls: against the fake hosted control plane over
// TLS on loopback (one-time redemption, expiry, trust), and against a
// scripted transport for what goes on the wire and how answers are judged.
#include <gtest/gtest.h>

#include "core/identity/DeviceIdentity.h"
#include "core/localauth/AssertionClaims.h"
#include "core/localauth/ControllerAuthorization.h"
#include "core/localauth/Establishment.h"
#include "core/localauth/HostedAssertionAdapter.h"
#include "platform/http/CurlTransport.h"
#include "tests/core/api/ScriptedHttpTransport.h"
#include "tests/core/localauth/FakeAuthorizationHost.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel {
namespace {

using E = VantrelLocalAuthorizationError;
using Adapter = LocalAuthorizationV2HTTPSAssertionAdapter;

const VantrelNativeAccountSessionBinding kBinding{"install-1", VantrelNativeAccountPlatform::macOS};

VantrelLocalAuthorizationAssertionIssueRequest issueRequest(const DeviceIdentity& controller) {
  VantrelLocalAuthorizationAssertionIssueRequest request;
  request.purpose = std::string(VantrelLocalAuthorizationV2::enrollmentPurpose);
  request.hostId = "host-1";
  request.hostIdentityKey = DeviceIdentity::generate().publicKeyBase64URL();
  request.controllerId = "controller_1";
  request.controllerIdentityKey = controller.publicKeyBase64URL();
  request.ceremonyId = "ceremony-1";
  request.challenge = "challenge-1";
  request.controllerProof = *signTranscript(
      controller, assertionProofTranscript(request.protocolVersion, request.purpose, request.hostId,
                                           request.hostIdentityKey, request.controllerId, request.controllerIdentityKey,
                                           request.ceremonyId, request.challenge));
  return request;
}

VantrelLocalAuthorizationAssertionRedemptionRequest redemption(
    const VantrelLocalAuthorizationAssertionIssueRequest& issued,
    const VantrelLocalAuthorizationAssertionIssueResponse& response) {
  VantrelLocalAuthorizationAssertionClaims claims;
  claims.protocolVersion = issued.protocolVersion;
  claims.purpose = issued.purpose;
  claims.hostId = issued.hostId;
  claims.hostIdentityKey = issued.hostIdentityKey;
  claims.controllerId = issued.controllerId;
  claims.controllerIdentityKey = issued.controllerIdentityKey;
  claims.controllerProof = issued.controllerProof;
  claims.ceremonyId = issued.ceremonyId;
  claims.challenge = issued.challenge;
  claims.assertionId = response.assertionId;
  claims.expiresAt = response.expiresAt;
  return {response.assertion, claims};
}

template <class T>
bool failedWith(const LocalAuthorizationAssertionResult<T>& result, E error) {
  return !result.ok() && result.error().is(error);
}

// ---- against the fake hosted service over TLS ----

class HostedAssertionServiceTest : public ::testing::Test {
 protected:
  explicit HostedAssertionServiceTest(std::chrono::seconds lifetime = std::chrono::seconds(300))
      : service(options(lifetime)),
        transport(
            std::make_shared<CurlTransport>(test::httpRuntime(), CurlTransportOptions{service.caFile(), nullptr})) {}

  static test::FakeControlPlane::Options options(std::chrono::seconds lifetime) {
    test::FakeControlPlane::Options o;
    o.tls = true;
    o.assertionLifetime = lifetime;
    return o;
  }

  std::shared_ptr<Adapter> adapter() { return *Adapter::make(service.baseURL(), transport); }

  test::FakeControlPlane service;
  std::shared_ptr<CurlTransport> transport;
  DeviceIdentity controller = DeviceIdentity::generate();
};

TEST_F(HostedAssertionServiceTest, AnAssertionIsRedeemedOnceOnly) {
  ASSERT_TRUE(service.baseURL().starts_with("https://"));
  auto request = issueRequest(controller);
  auto issued = test::runAsync(adapter()->issueAssertion(request, "account-token", std::nullopt));
  ASSERT_TRUE(issued.ok());
  EXPECT_FALSE(issued->assertion.empty());
  EXPECT_GT(issued->expiresAt, std::chrono::system_clock::now());

  auto redeemed = test::runAsync(adapter()->redeemAssertion(redemption(request, *issued), "host-token", kBinding));
  ASSERT_TRUE(redeemed.ok());
  EXPECT_EQ(*redeemed, (VantrelLocalAuthorizationAssertionRedemptionResponse{
                           true, issued->assertionId, test::FakeControlPlane::kOwnerId, issued->redemptionWitness}));
  // The redemption carried the claims in the hosted form, dates as whole seconds.
  const auto sent = service.requestsTo("POST", assertionRoutes::redeem);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("expiresAt":")"), std::string::npos);
  EXPECT_EQ(*sent[0].header("x-vantrel-installation-id"), "install-1");

  auto again = test::runAsync(adapter()->redeemAssertion(redemption(request, *issued), "host-token", kBinding));
  EXPECT_TRUE(failedWith(again, E::authorizationFailed));
}

class ExpiredAssertionServiceTest : public HostedAssertionServiceTest {
 protected:
  ExpiredAssertionServiceTest() : HostedAssertionServiceTest(std::chrono::seconds(-5)) {}
};

TEST_F(ExpiredAssertionServiceTest, AnExpiredAssertionIsNotRedeemed) {
  auto request = issueRequest(controller);
  auto issued = test::runAsync(adapter()->issueAssertion(request, "account-token", std::nullopt));
  ASSERT_TRUE(issued.ok());
  EXPECT_LT(issued->expiresAt, std::chrono::system_clock::now());
  auto redeemed = test::runAsync(adapter()->redeemAssertion(redemption(request, *issued), "host-token", std::nullopt));
  EXPECT_TRUE(failedWith(redeemed, E::authorizationFailed));
}

TEST_F(HostedAssertionServiceTest, PlainHTTPAndAnUntrustedCertificateAreRefused) {
  // The same service without TLS: refused before anything is sent.
  test::FakeControlPlane plain;
  EXPECT_FALSE(Adapter::make(plain.baseURL(), transport).ok());
  EXPECT_EQ(Adapter::make(plain.baseURL(), transport).error(), E::authorizationFailed);
  EXPECT_TRUE(plain.requests().empty());

  // TLS, but a client that does not trust the test CA.
  auto untrusting = *Adapter::make(service.baseURL(), std::make_shared<CurlTransport>(test::httpRuntime()));
  auto issued = test::runAsync(untrusting->issueAssertion(issueRequest(controller), "account-token", std::nullopt));
  ASSERT_FALSE(issued.ok());
  ASSERT_NE(issued.error().transferError(), nullptr);
  EXPECT_EQ(issued.error().transferError()->kind, TransferError::Kind::secureConnection);
  EXPECT_TRUE(service.requests().empty());
}

// The whole enrolment: the controller has the assertion issued over TLS, the
// host (scripted here) checks the proof, redeems the assertion and hands the
// witness back in its signed reply.
TEST_F(HostedAssertionServiceTest, AControllerEnrolsThroughTheHostedService) {
  const DeviceIdentity hostIdentity = DeviceIdentity::generate();
  auto host = std::make_shared<testing::FakeAuthorizationHost>();
  auto redeemer = adapter();
  host->onExchange =
      [&](const VantrelEstablishmentMessage& message) -> LocalAuthorizationTransportResult<VantrelEstablishmentReply> {
    auto request = *decodeEnrollmentRequest(message);
    if (!verifyTranscriptSignature(request.claims.controllerProof, assertionProofTranscript(request.claims),
                                   request.claims.controllerIdentityKey))
      return Unexpected{LocalAuthorizationTransportError{E::authorizationFailed}};
    auto redeemed =
        test::runAsync(redeemer->redeemAssertion({request.assertion, request.claims}, "host-token", kBinding));
    if (!redeemed || !redeemed->authorized || redeemed->assertionId != request.claims.assertionId)
      return Unexpected{LocalAuthorizationTransportError{E::authorizationFailed}};
    EnrollmentReply reply;
    reply.rolloutMode = VantrelLocalAuthorizationRolloutMode::advertise;
    reply.protocolFloor = 1;
    reply.hostId = request.claims.hostId;
    reply.hostIdentityKey = request.claims.hostIdentityKey;
    reply.controllerId = request.claims.controllerId;
    reply.controllerIdentityKey = request.claims.controllerIdentityKey;
    reply.enrollmentId = "enrollment_1";
    reply.assertionId = request.claims.assertionId;
    reply.ceremonyId = request.claims.ceremonyId;
    reply.redemptionWitness = redeemed->redemptionWitness;
    EXPECT_TRUE(signEnrollmentReply(reply, hostIdentity).ok());
    return *encodeEstablishmentReply(reply);
  };

  asio::io_context backends;
  MemoryTokenStore store;
  auto controller = *VantrelLocalAuthorizationController::make(
      store, "account-token", std::nullopt,
      VantrelLocalAuthorizationController::Parts{adapter(), host, backends.get_executor(), nullptr, nullptr});
  const VantrelDiscoveredHost discovered{"host-1",
                                         hostIdentity.publicKeyBase64URL(),
                                         "http://127.0.0.1:57952",
                                         2,
                                         VantrelLocalAuthorizationRolloutMode::advertise,
                                         1,
                                         "ceremony-1",
                                         "challenge-1",
                                         std::chrono::system_clock::now() + std::chrono::seconds(60),
                                         false};
  auto enrolled = test::runAsync(controller->enroll(discovered, "host-1", hostIdentity.publicKeyBase64URL()));
  ASSERT_TRUE(enrolled.ok()) << static_cast<int>(enrolled.error());
  EXPECT_EQ(enrolled->enrollmentId, "enrollment_1");
  EXPECT_EQ(service.requestsTo("POST", assertionRoutes::issue).size(), 1u);
  EXPECT_EQ(service.requestsTo("POST", assertionRoutes::redeem).size(), 1u);
}

// ---- what goes on the wire ----

class AssertionAdapterWireTest : public ::testing::Test {
 protected:
  std::shared_ptr<Adapter> adapter(std::string baseURL = "HTTPS://hosted.example/api/") {
    return *Adapter::make(std::move(baseURL), transport);
  }

  LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionIssueResponse> issue(
      std::string token, std::optional<VantrelNativeAccountSessionBinding> binding) {
    return test::runAsync(adapter()->issueAssertion(issueRequest(controller), std::move(token), std::move(binding)));
  }

  std::shared_ptr<testing::ScriptedHttpTransport> transport = std::make_shared<testing::ScriptedHttpTransport>();
  DeviceIdentity controller = DeviceIdentity::generate();
};

const std::string kIssued =
    R"({"assertion":"a","assertionId":"assertion_1","expiresAt":"2030-01-02T03:04:05Z","redemptionWitness":"w"})";

std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers)
    if (h.name == name) return h.value;
  return std::nullopt;
}

TEST_F(AssertionAdapterWireTest, TokenBindingAndHeaders) {
  const std::string native = std::string(kNativeAccountSessionTokenPrefix) + "abc";
  const struct {
    const char* reason;
    std::string token;
    std::optional<VantrelNativeAccountSessionBinding> binding;
    std::optional<std::string> bearer;  // absent: refused before sending
  } cases[] = {
      {"blank token", " \n ", std::nullopt, std::nullopt},
      {"native token without binding", "  " + native + "  ", std::nullopt, std::nullopt},
      {"native token with binding", "  " + native + "\n", kBinding, "Bearer " + native},
      {"plain token with binding", "plain", kBinding, "Bearer plain"},
      {"plain token alone", "plain", std::nullopt, "Bearer plain"},
  };
  for (const auto& c : cases) {
    transport->requests.clear();
    if (c.bearer) transport->reply(201, kIssued);
    auto result = issue(c.token, c.binding);
    if (!c.bearer) {
      EXPECT_TRUE(failedWith(result, E::authorizationFailed)) << c.reason;
      EXPECT_TRUE(transport->requests.empty()) << c.reason;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.reason;
    ASSERT_EQ(transport->requests.size(), 1u) << c.reason;
    const HttpRequest& sent = transport->requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "HTTPS://hosted.example/api/v1/account/local-authorization/v2/assertions") << c.reason;
    EXPECT_EQ(header(sent, "authorization"), c.bearer) << c.reason;
    EXPECT_EQ(header(sent, "accept"), "application/json");
    EXPECT_EQ(header(sent, "content-type"), "application/json");
    EXPECT_EQ(header(sent, "x-vantrel-installation-id"),
              c.binding ? std::optional<std::string>("install-1") : std::nullopt)
        << c.reason;
    EXPECT_EQ(header(sent, "x-vantrel-platform"), c.binding ? std::optional<std::string>("macos") : std::nullopt)
        << c.reason;
  }
}

TEST_F(AssertionAdapterWireTest, AnswersOutside2xxOrOffTheRecordAreRefused) {
  const struct {
    const char* reason;
    int status;
    std::string body;
  } cases[] = {
      {"conflict", 409, kIssued},
      {"server error", 500, kIssued},
      {"no witness", 200, R"({"assertion":"a","assertionId":"x","expiresAt":"2030-01-02T03:04:05Z"})"},
      {"fractional expiry", 200,
       R"({"assertion":"a","assertionId":"x","expiresAt":"2030-01-02T03:04:05.5Z","redemptionWitness":"w"})"},
  };
  for (const auto& c : cases) {
    transport->reply(c.status, c.body);
    EXPECT_TRUE(failedWith(issue("plain", std::nullopt), E::authorizationFailed)) << c.reason;
  }
  transport->fail(TransferError{"refused", TransferError::Kind::cannotConnect});
  auto failed = issue("plain", std::nullopt);
  ASSERT_NE(failed.error().transferError(), nullptr);
  EXPECT_EQ(failed.error().transferError()->kind, TransferError::Kind::cannotConnect);
}

}  // namespace
}  // namespace vantrel
