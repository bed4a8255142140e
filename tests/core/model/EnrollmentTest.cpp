#include <gtest/gtest.h>

#include <string>

#include "core/model/Enrollment.h"
#include "tests/core/model/RecordCodingSupport.h"

namespace vantrel {
namespace {

using namespace recordtest;

constexpr const char* kFullRequest =
    R"({"id":"er_1","deviceName":"Studio","hostname":"studio.local","platform":"macos","publicKey":"BPk",)"
    R"("capabilities":{"agentBuild":"212"},"status":"approved","expiresAt":"2025-03-14T09:36:53.589Z",)"
    R"("createdAt":"2025-03-14T09:26:53Z","approvedAt":"t2","deniedAt":"t3","deviceId":"d1","deliveredAt":"t4"})";

constexpr const char* kMinimalRequest =
    R"({"id":"er_1","deviceName":"Studio","platform":"macos","capabilities":{},"status":"pending",)"
    R"("expiresAt":"t1","createdAt":"t0"})";

const GoodRecord kGoodRequests[] = {
    {kFullRequest, kFullRequest, "every field, dates kept as text"},
    {kMinimalRequest, kMinimalRequest, "optionals absent; empty capabilities written"},
    {R"({"id":"er_1","deviceName":"Studio","hostname":null,"platform":"macos","publicKey":null,"capabilities":{},)"
     R"("status":"pending","expiresAt":"t1","createdAt":"t0","approvedAt":null,"deniedAt":null,"deviceId":null,)"
     R"("deliveredAt":null,"code":"ABC-123"})",
     kMinimalRequest, "nulls read as absent, unknown key dropped"},
};

const BadRecord kBadRequests[] = {
    {R"({"id":"er_1","deviceName":"S","platform":"macos","status":"pending","expiresAt":"t1","createdAt":"t0"})",
     "capabilities", Kind::keyNotFound, "capabilities missing"},
    {R"({"id":"er_1","deviceName":"S","platform":"macos","capabilities":null,"status":"pending","expiresAt":"t1","createdAt":"t0"})",
     "capabilities", Kind::valueNotFound, "capabilities null"},
    {R"({"id":"er_1","deviceName":"S","platform":"macos","capabilities":{},"status":"pending","createdAt":"t0"})",
     "expiresAt", Kind::keyNotFound, "expiry missing"},
    {R"({"id":1,"deviceName":"S","platform":"macos","capabilities":{},"status":"pending","expiresAt":"t1","createdAt":"t0"})",
     "id", Kind::typeMismatch, "id a number"},
    {R"({"id":"er_1","deviceName":"S","platform":"macos","capabilities":{},"status":null,"expiresAt":"t1","createdAt":"t0"})",
     "status", Kind::valueNotFound, "status null"},
    {R"({"id":"er_1","deviceName":"S","platform":"macos","capabilities":{},"status":"pending","expiresAt":"t1","createdAt":"t0","deviceId":7})",
     "deviceId", Kind::typeMismatch, "optional device id a number"},
};

TEST(EnrollmentRequestTest, GoodRecordsReencodeAndBadOnesNameTheKey) {
  for (const auto& c : kGoodRequests) expectReencodes<EnrollmentRequest>(c);
  for (const auto& c : kBadRequests) expectRefused<EnrollmentRequest>(c);
  EXPECT_TRUE(decoded<EnrollmentRequest>(kMinimalRequest).capabilities.empty());
}

TEST(EnrollmentRequestTest, OnlyExactDeniedAndExpiredAreFinal) {
  EnrollmentRequest request = decoded<EnrollmentRequest>(kMinimalRequest);
  struct Row {
    const char* status;
    bool final;
  };
  const Row rows[] = {{"denied", true},   {"expired", true},   {"Denied", false},  {"EXPIRED", false},
                      {" denied", false}, {"approved", false}, {"pending", false}, {"", false}};
  for (const auto& row : rows) {
    request.status = row.status;
    EXPECT_EQ(request.isFinalForHost(), row.final) << '"' << row.status << '"';
  }
}

TEST(EnrollmentRequestTest, EqualityTellsAbsentFromPresent) {
  EnrollmentRequest a = decoded<EnrollmentRequest>(kFullRequest);
  EnrollmentRequest b = a;
  EXPECT_EQ(a, b);
  b.deliveredAt.reset();
  EXPECT_NE(a, b);
  b = a;
  b.capabilities["agentBuild"] = JSONValue::number(212);
  EXPECT_NE(a, b);
}

TEST(EnrollmentRequestPayloadTest, CodesCapabilitiesAlwaysAndOptionalsWhenPresent) {
  EnrollmentRequestPayload payload{"Studio", std::nullopt, "macos", std::nullopt, {}};
  EXPECT_EQ(*json::encode(payload), R"({"deviceName":"Studio","platform":"macos","capabilities":{}})");
  payload.hostname = "studio.local";
  payload.publicKey = "BPk";
  payload.capabilities["agentBuild"] = JSONValue::string("212");
  const std::string full = R"({"deviceName":"Studio","hostname":"studio.local","platform":"macos","publicKey":"BPk",)"
                           R"("capabilities":{"agentBuild":"212"}})";
  EXPECT_EQ(*json::encode(payload), full);
  EXPECT_EQ(reencoded<EnrollmentRequestPayload>(full), full);
  const BadRecord refused[] = {
      {R"({"deviceName":"Studio","platform":"macos"})", "capabilities", Kind::keyNotFound, "capabilities missing"},
      {R"({"platform":"macos","capabilities":{}})", "deviceName", Kind::keyNotFound, "name missing"},
      {R"({"deviceName":"S","platform":"macos","hostname":false,"capabilities":{}})", "hostname", Kind::typeMismatch,
       "hostname a boolean"},
  };
  for (const auto& c : refused) expectRefused<EnrollmentRequestPayload>(c);
}

TEST(EnrollmentRequestResponseTest, CodeIsRequiredEvenWithACompleteRequest) {
  const std::string good = std::string(R"({"request":)") + kFullRequest + R"(,"code":"482-913"})";
  EXPECT_EQ(reencoded<EnrollmentRequestResponse>(good), good);
  const std::string noCode = std::string(R"({"request":)") + kFullRequest + "}";
  const std::string nullCode = std::string(R"({"request":)") + kFullRequest + R"(,"code":null})";
  const std::string numberCode = std::string(R"({"request":)") + kFullRequest + R"(,"code":482913})";
  const std::string badRequest = R"({"request":{"id":"er_1"},"code":"482-913"})";
  const BadRecord refused[] = {
      {noCode.c_str(), "code", Kind::keyNotFound, "code missing"},
      {nullCode.c_str(), "code", Kind::valueNotFound, "code null"},
      {numberCode.c_str(), "code", Kind::typeMismatch, "code a number"},
      {badRequest.c_str(), "request.deviceName", Kind::keyNotFound, "nested request incomplete"},
  };
  for (const auto& c : refused) expectRefused<EnrollmentRequestResponse>(c);
}

constexpr const char* kEnrollmentDevice =
    R"({"id":"d1","ownerId":"o1","name":"Studio","platform":"macos","capabilities":{},"status":"online",)"
    R"("createdAt":"t","updatedAt":"t"})";

TEST(EnrollmentClaimResponseTest, DeviceAndTokenAreIndependentOfTheStatus) {
  const std::string pending = std::string(R"({"request":)") + kMinimalRequest + "}";
  const std::string nulls = std::string(R"({"request":)") + kMinimalRequest + R"(,"device":null,"agentToken":null})";
  EnrollmentClaimResponse claim = decoded<EnrollmentClaimResponse>(nulls);
  EXPECT_FALSE(claim.device);
  EXPECT_FALSE(claim.agentToken);
  EXPECT_EQ(reencoded<EnrollmentClaimResponse>(nulls), pending);

  // Approved without a token yet: decodes as it is.
  const std::string approvedNoToken =
      std::string(R"({"request":)") + kFullRequest + R"(,"device":)" + kEnrollmentDevice + "}";
  claim = decoded<EnrollmentClaimResponse>(approvedNoToken);
  EXPECT_EQ(claim.request.status, "approved");
  EXPECT_EQ(claim.device->id, "d1");
  EXPECT_FALSE(claim.agentToken);

  const std::string delivered = std::string(R"({"request":)") + kFullRequest + R"(,"device":)" + kEnrollmentDevice +
                                R"(,"agentToken":"agt_secret"})";
  EXPECT_EQ(reencoded<EnrollmentClaimResponse>(delivered), delivered);
}

TEST(EnrollmentClaimResponseTest, AMalformedNestedRecordHidesTheToken) {
  const std::string badDevice =
      std::string(R"({"request":)") + kFullRequest + R"(,"device":{"id":"d1"},"agentToken":"agt_secret"})";
  const std::string badRequest = R"({"request":{"id":"er_1","status":"approved"},"agentToken":"agt_secret"})";
  const std::string numberToken = std::string(R"({"request":)") + kFullRequest + R"(,"agentToken":5})";
  const BadRecord refused[] = {
      {badDevice.c_str(), "device.ownerId", Kind::keyNotFound, "nested device incomplete"},
      {badRequest.c_str(), "request.deviceName", Kind::keyNotFound, "nested request incomplete"},
      {numberToken.c_str(), "agentToken", Kind::typeMismatch, "token a number"},
      {R"({"agentToken":"agt_secret"})", "request", Kind::keyNotFound, "no request"},
  };
  for (const auto& c : refused) expectRefused<EnrollmentClaimResponse>(c);
}

TEST(ApproveEnrollmentPayloadTest, AbsentDisplayNameLeavesTheCodeAlone) {
  EXPECT_EQ(*json::encode(ApproveEnrollmentPayload{"482-913", std::nullopt}), R"({"code":"482-913"})");
  EXPECT_EQ(*json::encode(ApproveEnrollmentPayload{"482-913", ""}), R"({"code":"482-913","displayName":""})");
  const GoodRecord good[] = {
      {R"({"displayName":null,"code":"c"})", R"({"code":"c"})", "null display name"},
      {R"({"displayName":"Studio","code":"c","extra":true})", R"({"code":"c","displayName":"Studio"})",
       "field order and unknown key"},
  };
  for (const auto& c : good) expectReencodes<ApproveEnrollmentPayload>(c);
  const BadRecord refused[] = {
      {R"({"displayName":"Studio"})", "code", Kind::keyNotFound, "code missing"},
      {R"({"code":123})", "code", Kind::typeMismatch, "code a number"},
      {R"({"code":"c","displayName":[]})", "displayName", Kind::typeMismatch, "name an array"},
  };
  for (const auto& c : refused) expectRefused<ApproveEnrollmentPayload>(c);
}

}  // namespace
}  // namespace vantrel
