// The owner, enrollment, device, heartbeat, account, local direct-access,
// security and phone-host operations, as the transport receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/api/APIClient.h"
#include "core/api/NativeAccountRecords.h"
#include "core/model/Account.h"
#include "core/model/DirectAccess.h"
#include "core/model/Enrollment.h"
#include "core/model/PhoneHost.h"
#include "core/model/RouteDiagnostics.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Snapshot.h"
#include "tests/core/api/ScriptedHttpTransport.h"

namespace vantrel {

// Readable header lists in failure messages.
void PrintTo(const HttpHeader& header, std::ostream* out) { *out << header.name << ": " << header.value; }

namespace {

using testing::encoded;
using testing::headerValue;
using testing::kBase;
using testing::outcome;
using testing::runAwaitable;
using testing::ScriptedHttpTransport;

constexpr const char* kBearerToken = "bearer-token";
constexpr const char* kInstallation = "inst_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

Device sampleDevice() {
  Device device;
  device.id = "dev_1";
  device.ownerId = "own_1";
  device.name = "Studio Mac";
  device.platform = "macos";
  device.status = "online";
  device.createdAt = "2026-01-01T00:00:00Z";
  device.updatedAt = "2026-01-01T00:00:00Z";
  return device;
}

Owner sampleOwner() { return Owner{"own_1", {}, {}, {}, "Ada", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"}; }

Controller sampleController() {
  Controller controller;
  controller.id = "ctl_1";
  controller.ownerId = "own_1";
  controller.name = "Mac";
  controller.platform = "macos";
  controller.createdAt = "2026-01-01T00:00:00Z";
  return controller;
}

EnrollmentRequest sampleEnrollmentRequest() {
  EnrollmentRequest request;
  request.id = "enr_1";
  request.deviceName = "Studio Mac";
  request.platform = "macos";
  request.status = "pending";
  request.expiresAt = "2026-01-01T00:10:00Z";
  request.createdAt = "2026-01-01T00:00:00Z";
  return request;
}

SecurityAuditResponse sampleAudit() {
  SecurityAuditResponse audit;
  audit.generatedAt = "2026-01-01T00:00:00Z";
  audit.retention = SecurityRetentionPolicy{500, 30};
  return audit;
}

PhoneHostSnapshot samplePhoneSnapshot() {
  PhoneHostSnapshot snapshot;
  snapshot.state = PhoneBroadcastState::unavailable;
  snapshot.encryption = "none";
  snapshot.updatedAt = "2026-01-01T00:00:00Z";
  return snapshot;
}

RouteDiagnosticReportPayload sampleDiagnostic() {
  RouteDiagnosticReportPayload payload;
  payload.deviceId = "dev_1";
  payload.routeKind = "local-network";
  payload.title = "Route failed";
  payload.detail = "timed out";
  payload.httpStatus = 408;
  payload.context = JSONObject{{"attempt", JSONValue::number(2)}};
  payload.occurredAt = "2026-01-01T00:00:00Z";
  return payload;
}

RouteDiagnosticReportResponse sampleDiagnosticReply() {
  RouteDiagnosticReportResponse reply;
  reply.report.id = "rd_1";
  reply.report.ownerId = "own_1";
  reply.report.controllerId = "ctl_1";
  reply.report.routeKind = "local-network";
  reply.report.title = "Route failed";
  reply.report.detail = "timed out";
  reply.report.occurredAt = "2026-01-01T00:00:00Z";
  reply.report.receivedAt = "2026-01-01T00:00:01Z";
  return reply;
}

HeartbeatPayload sampleHeartbeat() {
  HeartbeatPayload payload;
  payload.hostname = "studio.local";
  payload.osVersion = "macOS 14.5";
  payload.agentVersion = "1.2.3";
  payload.capabilities = JSONObject{{"webrtc", JSONValue::boolean(true)}};
  return payload;
}

PhoneHostFrameUploadPayload samplePhoneFrame() {
  PhoneHostFrameUploadPayload payload;
  payload.streamId = "stream_1";
  payload.deviceName = "Phone";
  payload.routeName = "Local";
  payload.frameId = 9'007'199'254'740'993;  // beyond a double's exact range
  payload.format = "jpeg";
  payload.contentFormat = "jpeg";
  payload.encryption = "p256-ecdh-a256gcm";
  payload.senderPublicKey = "KEY";
  payload.imageBase64 = "AAAA";
  payload.width = 10;
  payload.height = 20;
  payload.capturedAt = "2026-01-01T00:00:00Z";
  payload.broadcastState = PhoneBroadcastState::unavailable;
  return payload;
}

const VantrelNativeAccountSessionBinding kMacBinding{kInstallation, VantrelNativeAccountPlatform::macOS};

const VantrelNativeAccountRedemptionPayload kRedemption{
    "vn_auth_code_" + std::string(43, 'c'), "attempt", "state", "nonce", "verifier", kInstallation,
    VantrelNativeAccountPlatform::macOS};

using Invoke = std::function<std::optional<ControlPlaneError>(VantrelAPIClient&, const std::string& token)>;

struct ClientOperationRow {
  const char* name;
  Invoke invoke;
  const char* method;
  const char* url;
  std::optional<std::string> body;  // exact JSON text; none: no body and no content-type
  std::string reply;
  bool bearer;                    // carries "authorization" with the token
  std::vector<HttpHeader> extra;  // besides accept, authorization and content-type
};

const std::vector<HttpHeader> kBindingHeaders = {{"x-vantrel-installation-id", kInstallation},
                                                 {"x-vantrel-platform", "macos"}};

const std::vector<ClientOperationRow>& clientOperationRows() {
  using C = VantrelAPIClient;
  using T = const std::string&;
  static const std::vector<ClientOperationRow> rows = {
      // ---- owner, bootstrap, enrollment and devices ----
      {"ownerStatus",
       [](C& c, T) { return outcome(c.ownerStatus()); },
       "GET",
       "https://api.test/v1/owner/status",
       std::nullopt,
       R"({"ownerExists":false,"bootstrapConfigured":true})",
       false,
       {}},
      {"bootstrapOwner",
       [](C& c, T) {
         return outcome(c.bootstrapOwner("boot-1", BootstrapOwnerPayload{"Ada", std::nullopt, "Initial Mac setup"}));
       },
       "POST",
       "https://api.test/v1/bootstrap/owner",
       R"({"displayName":"Ada","credentialLabel":"Initial Mac setup"})",
       encoded(BootstrapOwnerResponse{sampleOwner(), "owner-token"}),
       false,
       {{"x-bootstrap-token", "boot-1"}}},
      {"createOwnerController",
       [](C& c, T t) {
         return outcome(c.createOwnerController(t, CreateControllerPayload{"Mac", "macos", "PK"}));
       },
       "POST",
       "https://api.test/v1/owner/controllers",
       R"({"name":"Mac","platform":"macos","publicKey":"PK"})",
       encoded(CreateControllerResponse{sampleController(), "ctl-token"}),
       true,
       {}},
      {"bootstrapController",
       [](C& c, T) {
         return outcome(c.bootstrapController("boot-2", CreateControllerPayload{"Mac", "macos", std::nullopt}));
       },
       "POST",
       "https://api.test/v1/bootstrap/controllers",
       R"({"name":"Mac","platform":"macos"})",
       encoded(CreateControllerResponse{sampleController(), "ctl-token"}),
       false,
       {{"x-bootstrap-token", "boot-2"}}},
      {"createEnrollmentRequest",
       [](C& c, T) {
         return outcome(c.createEnrollmentRequest(
             EnrollmentRequestPayload{"Studio Mac", "studio.local", "macos", std::nullopt, JSONObject{}}));
       },
       "POST",
       "https://api.test/v1/agents/enrollment-requests",
       R"({"deviceName":"Studio Mac","hostname":"studio.local","platform":"macos","capabilities":{}})",
       encoded(EnrollmentRequestResponse{sampleEnrollmentRequest(), "ABC-123"}),
       false,
       {}},
      {"claimEnrollmentRequest",
       [](C& c, T) { return outcome(c.claimEnrollmentRequest("enr_1", "ABC 123")); },
       "GET",
       "https://api.test/v1/agents/enrollment-requests/enr_1?code=ABC%20123",
       std::nullopt,
       encoded(EnrollmentClaimResponse{sampleEnrollmentRequest(), std::nullopt, std::nullopt}),
       false,
       {}},
      {"claimEnrollmentRequestHostileIdStaysOneSegment",
       [](C& c, T) { return outcome(c.claimEnrollmentRequest("../x?code=1", "C")); },
       "GET",
       "https://api.test/v1/agents/enrollment-requests/..%2Fx%3Fcode=1?code=C",
       std::nullopt,
       encoded(EnrollmentClaimResponse{sampleEnrollmentRequest(), std::nullopt, std::nullopt}),
       false,
       {}},
      {"approveOwnerEnrollment",
       [](C& c, T t) {
         return outcome(c.approveOwnerEnrollment(t, ApproveEnrollmentPayload{"ABC-123", "Studio"}));
       },
       "POST",
       "https://api.test/v1/owner/enrollment-requests/approve",
       R"({"code":"ABC-123","displayName":"Studio"})",
       encoded(DeviceResponse{sampleDevice(), std::nullopt}),
       true,
       {}},
      {"approveControllerEnrollment",
       [](C& c, T t) {
         return outcome(c.approveControllerEnrollment(t, ApproveEnrollmentPayload{"ABC-123", std::nullopt}));
       },
       "POST",
       "https://api.test/v1/controllers/enrollment-requests/approve",
       R"({"code":"ABC-123"})",
       encoded(DeviceResponse{sampleDevice(), std::nullopt}),
       true,
       {}},
      {"devices",
       [](C& c, T t) { return outcome(c.devices(t)); },
       "GET",
       "https://api.test/v1/controllers/devices",
       std::nullopt,
       encoded(DevicesResponse{{sampleDevice()}}),
       true,
       {}},
      {"deviceDetail",
       [](C& c, T t) { return outcome(c.deviceDetail(t, "dev_1")); },
       "GET",
       "https://api.test/v1/controllers/devices/dev_1",
       std::nullopt,
       encoded(DeviceDetailResponse{sampleDevice(), std::nullopt}),
       true,
       {}},
      {"deviceDetailSlashInIdIsEscaped",
       [](C& c, T t) { return outcome(c.deviceDetail(t, "a/b")); },
       "GET",
       "https://api.test/v1/controllers/devices/a%2Fb",
       std::nullopt,
       encoded(DeviceDetailResponse{sampleDevice(), std::nullopt}),
       true,
       {}},
      {"reportRouteDiagnostic",
       [](C& c, T t) { return outcome(c.reportRouteDiagnostic(t, sampleDiagnostic())); },
       "POST",
       "https://api.test/v1/controllers/route-diagnostics",
       encoded(sampleDiagnostic()),
       encoded(sampleDiagnosticReply()),
       true,
       {}},
      // ---- agent heartbeat ----
      {"heartbeat",
       [](C& c, T t) { return outcome(c.heartbeat(t, sampleHeartbeat())); },
       "POST",
       "https://api.test/v1/agent/heartbeat",
       R"({"hostname":"studio.local","osVersion":"macOS 14.5","agentVersion":"1.2.3","capabilities":{"webrtc":true},"runningApps":[],"windows":[]})",
       encoded(DeviceResponse{sampleDevice(), std::nullopt}),
       true,
       {}},
      // ---- account ----
      {"createAccountOwnerWithoutNameSendsEmptyObject",
       [](C& c, T t) { return outcome(c.createAccountOwner(t, std::nullopt, std::nullopt)); },
       "POST",
       "https://api.test/v1/account/owner",
       "{}",
       encoded(VantrelAccountOwnerResponse{sampleOwner()}),
       true,
       {}},
      {"createAccountOwnerWithBinding", [](C& c, T t) { return outcome(c.createAccountOwner(t, "Ada", kMacBinding)); },
       "POST", "https://api.test/v1/account/owner", R"({"displayName":"Ada"})",
       encoded(VantrelAccountOwnerResponse{sampleOwner()}), true, kBindingHeaders},
      {"accountMeWithoutBinding",
       [](C& c, T t) { return outcome(c.accountMe(t, std::nullopt)); },
       "GET",
       "https://api.test/v1/account/me",
       std::nullopt,
       R"({"user":{"id":"u1"},"controllers":[],"devices":[]})",
       true,
       {}},
      {"accountMeWithBinding", [](C& c, T t) { return outcome(c.accountMe(t, kMacBinding)); }, "GET",
       "https://api.test/v1/account/me", std::nullopt, R"({"user":{"id":"u1"},"controllers":[],"devices":[]})", true,
       kBindingHeaders},
      {"accountOwnerIdentityIOSBinding",
       [](C& c, T t) {
         return outcome(c.accountOwnerIdentity(
             t, VantrelNativeAccountSessionBinding{"inst-ios", VantrelNativeAccountPlatform::iOS}));
       },
       "GET",
       "https://api.test/v1/account/owner-identity",
       std::nullopt,
       R"({"ownerId":"own_1"})",
       true,
       {{"x-vantrel-installation-id", "inst-ios"}, {"x-vantrel-platform", "ios"}}},
      {"redeemNativeAuthorization",
       [](C& c, T) { return outcome(c.redeemNativeAuthorization(kRedemption)); },
       "POST",
       "https://api.test/v1/account/native-authorizations/redeem",
       std::string(R"({"code":"vn_auth_code_)") + std::string(43, 'c') +
           R"(","attemptId":"attempt","state":"state","nonce":"nonce","codeVerifier":"verifier","installationId":")" +
           kInstallation + R"(","platform":"macos"})",
       R"({"accessToken":"vn_native_1","expiresAt":"2026-02-01T00:00:00Z","user":{"id":"u1"}})",
       false,
       {}},
      {"activateNativeSessionUnconfirmed",
       [](C& c, T t) { return outcome(c.activateNativeSession(t, kMacBinding, false)); }, "POST",
       "https://api.test/v1/account/native-sessions/activate", R"({"confirmedAccountReplacement":false})",
       R"({"status":"activated","accessToken":"vn_native_2"})", true, kBindingHeaders},
      {"revokeNativeSession", [](C& c, T t) { return outcome(c.revokeNativeSession(t, kMacBinding, "cancelled")); },
       "POST", "https://api.test/v1/account/native-sessions/revoke", R"({"reason":"cancelled"})", R"({"revoked":true})",
       true, kBindingHeaders},
      {"reportFirstSession",
       [](C& c, T t) { return outcome(c.reportFirstSession(t, "2026-01-01T00:00:00Z", std::nullopt)); },
       "POST",
       "https://api.test/v1/lifecycle/first-session",
       R"({"occurredAt":"2026-01-01T00:00:00Z"})",
       R"({"reported":true})",
       true,
       {}},
      {"reportFirstSessionWithoutTimeWithBinding",
       [](C& c, T t) { return outcome(c.reportFirstSession(t, std::nullopt, kMacBinding)); }, "POST",
       "https://api.test/v1/lifecycle/first-session", "{}", R"({"reported":false,"alreadyReported":true})", true,
       kBindingHeaders},
      {"createLocalDirectAccessProof",
       [](C& c, T t) {
         return outcome(
             c.createLocalDirectAccessProof(t, AccountLocalDirectAccessProofPayload{"dev_1", "PK"}, std::nullopt));
       },
       "POST",
       "https://api.test/v1/account/local-direct-access/proofs",
       R"({"deviceId":"dev_1","publicKey":"PK"})",
       R"({"proof":"p","proofId":"pid","expiresAt":"2026-01-01T00:05:00Z"})",
       true,
       {}},
      {"redeemLocalDirectAccessProof",
       [](C& c, T t) {
         return outcome(c.redeemLocalDirectAccessProof(
             t, AccountLocalDirectAccessProofRedemptionPayload{"dev_1", "PK", "p"}, kMacBinding));
       },
       "POST", "https://api.test/v1/account/local-direct-access/proofs/redeem",
       R"({"deviceId":"dev_1","publicKey":"PK","proof":"p"})",
       R"({"authorized":true,"proofId":"pid","ownerId":"own_1"})", true, kBindingHeaders},
      // ---- a host's local direct access ----
      {"localDirectAccess",
       [](C& c, T t) { return outcome(c.localDirectAccess(t)); },
       "GET",
       "https://api.test/v1/local/direct-access",
       std::nullopt,
       R"({"encryptedConfig":"sealed"})",
       true,
       {}},
      {"accountLocalDirectAccess",
       [](C& c, T) {
         return outcome(c.accountLocalDirectAccess(AccountLocalDirectAccessPayload{"PK", "p", "pid"}));
       },
       "POST",
       "https://api.test/v1/local/account-direct-access",
       R"({"publicKey":"PK","proof":"p","proofId":"pid"})",
       R"({"encryptedConfig":"sealed"})",
       false,
       {}},
      {"accountLocalDirectReadiness",
       [](C& c, T) {
         return outcome(c.accountLocalDirectReadiness(AccountLocalDirectAccessPayload{"PK", "p", "pid"}));
       },
       "POST",
       "https://api.test/v1/local/account-direct-readiness",
       R"({"publicKey":"PK","proof":"p","proofId":"pid"})",
       R"({"encryptedReadiness":"sealed"})",
       false,
       {}},
      {"rotateLocalDirectAccessHasNoBody",
       [](C& c, T t) { return outcome(c.rotateLocalDirectAccess(t)); },
       "POST",
       "https://api.test/v1/local/direct-access/rotate",
       std::nullopt,
       R"({"encryptedConfig":"sealed"})",
       true,
       {}},
      {"revokeLocalDirectAccessHasNoBody",
       [](C& c, T t) { return outcome(c.revokeLocalDirectAccess(t)); },
       "POST",
       "https://api.test/v1/local/direct-access/revoke",
       std::nullopt,
       encoded(DirectAccessRevocationResponse{sampleDevice(), "2026-01-01T00:00:00Z", {"ses_1"}, false}),
       true,
       {}},
      {"localDirectReadiness",
       [](C& c, T t) { return outcome(c.localDirectReadiness(t)); },
       "GET",
       "https://api.test/v1/local/direct-readiness",
       std::nullopt,
       encoded(DirectReadinessResponse::make(sampleDevice(), "2026-01-01T00:00:00Z", 57852, 443, true, false, {}, {},
                                             {}, {}, {}, PrivateMeshReadiness::notDetected(), std::nullopt, {})),
       true,
       {}},
      // ---- a host's security state ----
      {"securityEventsHasNoQuery",
       [](C& c, T t) { return outcome(c.securityEvents(t)); },
       "GET",
       "https://api.test/v1/controllers/security/events",
       std::nullopt,
       encoded(sampleAudit()),
       true,
       {}},
      {"blockAddressWithoutDuration",
       [](C& c, T t) {
         return outcome(c.blockAddress(t, SecurityBlockPayload{"203.0.113.9", std::nullopt, "Blocked forever"}));
       },
       "POST",
       "https://api.test/v1/controllers/security/blocks",
       R"({"ipAddress":"203.0.113.9","reason":"Blocked forever"})",
       encoded(sampleAudit()),
       true,
       {}},
      {"blockAddressWithDuration",
       [](C& c, T t) {
         return outcome(c.blockAddress(t, SecurityBlockPayload{"203.0.113.9", 3600, std::nullopt}));
       },
       "POST",
       "https://api.test/v1/controllers/security/blocks",
       R"({"ipAddress":"203.0.113.9","durationSeconds":3600})",
       encoded(sampleAudit()),
       true,
       {}},
      {"unblockAddressIsAPost",
       [](C& c, T t) { return outcome(c.unblockAddress(t, "203.0.113.9")); },
       "POST",
       "https://api.test/v1/controllers/security/blocks/remove",
       R"({"ipAddress":"203.0.113.9"})",
       encoded(sampleAudit()),
       true,
       {}},
      {"setSecurityRetentionBothAbsentSendsEmptyObject",
       [](C& c, T t) { return outcome(c.setSecurityRetention(t, std::nullopt, std::nullopt)); },
       "POST",
       "https://api.test/v1/controllers/security/retention",
       "{}",
       encoded(sampleAudit()),
       true,
       {}},
      {"setSecurityRetentionUnclamped",
       [](C& c, T t) { return outcome(c.setSecurityRetention(t, -5, 100000)); },
       "POST",
       "https://api.test/v1/controllers/security/retention",
       R"({"maxEvents":-5,"retentionDays":100000})",
       encoded(sampleAudit()),
       true,
       {}},
      {"setSecurityRetentionConditionally",
       [](C& c, T t) {
         return outcome(c.setSecurityRetentionConditionally(
             t, ConditionalSecurityRetentionPayload{1000, std::nullopt, SecurityRetentionPolicy{500, 30}}));
       },
       "POST",
       "https://api.test/v1/controllers/security/retention/conditional",
       R"({"maxEvents":1000,"expected":{"maxEvents":500,"retentionDays":30}})",
       encoded(sampleAudit()),
       true,
       {}},
      {"emergencyStopSwitchesOffStillSent",
       [](C& c, T t) { return outcome(c.emergencyStop(t, false, false, std::nullopt)); },
       "POST",
       "https://api.test/v1/controllers/security/emergency-stop",
       R"({"revokeDirectAccess":false,"endActiveSessions":false})",
       encoded(SecurityEmergencyStopResponse{"2026-01-01T00:00:00Z", {}, true, sampleAudit()}),
       true,
       {}},
      {"emergencyStopWithReason",
       [](C& c, T t) { return outcome(c.emergencyStop(t, true, true, "security_emergency_stop")); },
       "POST",
       "https://api.test/v1/controllers/security/emergency-stop",
       R"({"revokeDirectAccess":true,"endActiveSessions":true,"reason":"security_emergency_stop"})",
       encoded(SecurityEmergencyStopResponse{"2026-01-01T00:00:00Z", {"ses_1"}, false, sampleAudit()}),
       true,
       {}},
      // ---- phone host ----
      {"phoneHostSnapshot",
       [](C& c, T t) { return outcome(c.phoneHostSnapshot(t)); },
       "GET",
       "https://api.test/v1/controllers/phone-host/snapshot",
       std::nullopt,
       encoded(PhoneHostSnapshotResponse{samplePhoneSnapshot()}),
       true,
       {}},
      {"startPhoneHostHasNoBody",
       [](C& c, T t) { return outcome(c.startPhoneHost(t)); },
       "POST",
       "https://api.test/v1/controllers/phone-host/start",
       std::nullopt,
       encoded(PhoneHostSnapshotResponse{samplePhoneSnapshot()}),
       true,
       {}},
      {"uploadPhoneHostFrame",
       [](C& c, T t) { return outcome(c.uploadPhoneHostFrame(t, samplePhoneFrame())); },
       "POST",
       "https://api.test/v1/controllers/phone-host/frames",
       encoded(samplePhoneFrame()),
       encoded(PhoneHostFrameResponse{true, samplePhoneSnapshot()}),
       true,
       {}},
      {"latestPhoneHostFrame",
       [](C& c, T t) { return outcome(c.latestPhoneHostFrame(t)); },
       "GET",
       "https://api.test/v1/controllers/phone-host/frame/latest",
       std::nullopt,
       encoded(PhoneHostLatestFrameResponse{std::nullopt, samplePhoneSnapshot()}),
       true,
       {}},
      {"stopPhoneHostHasNoBody",
       [](C& c, T t) { return outcome(c.stopPhoneHost(t)); },
       "POST",
       "https://api.test/v1/controllers/phone-host/stop",
       std::nullopt,
       encoded(PhoneHostSnapshotResponse{samplePhoneSnapshot()}),
       true,
       {}},
  };
  return rows;
}

TEST(APIClientOperationTable, EveryOperationSendsExactlyItsRequestAndDecodesItsReply) {
  for (const auto& row : clientOperationRows()) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(200, row.reply);
    // A client with an identity: tokenless rows must still go out unsigned.
    VantrelAPIClient client(kBase, transport, DeviceIdentity::generate());
    auto failure = row.invoke(client, kBearerToken);
    EXPECT_FALSE(failure) << (failure ? failure->description() : "");
    ASSERT_EQ(transport->requests.size(), 1u);
    const HttpRequest& request = transport->requests.front();
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.url, row.url);
    EXPECT_EQ(request.body, row.body);
    // Signal pages have a bound of their own; every other reply the exchange's.
    EXPECT_EQ(request.maxBodyBytes, std::optional<std::size_t>(64 * 1024 * 1024));
    EXPECT_EQ(request.totalTimeout, std::optional<std::chrono::milliseconds>(std::chrono::seconds(120)));
    EXPECT_EQ(request.idleTimeout, std::chrono::seconds(60));

    std::vector<HttpHeader> expected{{"accept", "application/json"}};
    if (row.bearer) expected.push_back({"authorization", std::string("Bearer ") + kBearerToken});
    expected.insert(expected.end(), row.extra.begin(), row.extra.end());
    if (row.body) expected.push_back({"content-type", "application/json"});
    std::vector<HttpHeader> sent = request.headers;
    auto byName = [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; };
    std::sort(sent.begin(), sent.end(), byName);
    std::sort(expected.begin(), expected.end(), byName);
    EXPECT_EQ(sent, expected);
  }
}

TEST(APIClientOperationTable, SealedLocalTokenNeedsAnIdentityOnlyWhereATokenIsSent) {
  for (const auto& row : clientOperationRows()) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(200, row.reply);
    VantrelAPIClient client(kBase, transport);
    auto failure = row.invoke(client, "local.v2.KEY.CHALLENGE.SEALED");
    if (!row.bearer) {
      EXPECT_FALSE(failure) << "no token is sent, so nothing is signed";
      EXPECT_EQ(transport->requests.size(), 1u);
      continue;
    }
    ASSERT_TRUE(failure && failure->apiError());
    EXPECT_EQ(failure->apiError()->kind(), VantrelAPIError::Kind::missingControllerRequestIdentity);
    EXPECT_TRUE(transport->requests.empty());
  }
}

TEST(APIClientOperationTable, SealedLocalTokenSignsTheLocalRoutes) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  transport->reply(200, R"({"encryptedConfig":"sealed"})");
  VantrelAPIClient client("http://192.168.1.20:57852", transport, DeviceIdentity::generate());
  auto sealed = runAwaitable(client.rotateLocalDirectAccess("direct.v2.KEY.CHALLENGE.SEALED"));
  ASSERT_TRUE(sealed.ok());
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_TRUE(headerValue(transport->requests[0], "x-vantrel-controller-proof"));
  EXPECT_FALSE(transport->requests[0].body);
}

// ---- replies ----

TEST(APIClientOperationReplies, SealedTextsComeBackExactlyAndWrappersUnwrap) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  VantrelAPIClient client(kBase, transport);

  transport->reply(200, R"({"encryptedConfig":" sealed.text= "})");
  auto config = runAwaitable(client.localDirectAccess(kBearerToken));
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, " sealed.text= ") << "neither trimmed nor decoded";

  transport->reply(200, R"({"encryptedReadiness":"r-sealed","other":1})");
  auto readiness = runAwaitable(client.accountLocalDirectReadiness(AccountLocalDirectAccessPayload{"PK", "p", "i"}));
  ASSERT_TRUE(readiness.ok());
  EXPECT_EQ(*readiness, "r-sealed");

  PhoneHostSnapshot snapshot = samplePhoneSnapshot();
  snapshot.activeViewerCount = 2;
  transport->reply(200, encoded(PhoneHostSnapshotResponse{snapshot}));
  auto started = runAwaitable(client.startPhoneHost(kBearerToken));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(*started, snapshot);

  transport->reply(200, encoded(PhoneHostFrameResponse{false, snapshot}));
  auto upload = runAwaitable(client.uploadPhoneHostFrame(kBearerToken, samplePhoneFrame()));
  ASSERT_TRUE(upload.ok()) << "a refused frame is a normal reply";
  EXPECT_FALSE(upload->accepted);

  transport->reply(200, encoded(PhoneHostLatestFrameResponse{std::nullopt, snapshot}));
  auto latest = runAwaitable(client.latestPhoneHostFrame(kBearerToken));
  ASSERT_TRUE(latest.ok());
  EXPECT_FALSE(latest->frame);

  SecurityAuditResponse audit = sampleAudit();
  audit.retention.reset();
  transport->reply(200, encoded(audit));
  auto events = runAwaitable(client.securityEvents(kBearerToken));
  ASSERT_TRUE(events.ok());
  EXPECT_FALSE(events->retention) << "no default is added";

  transport->reply(200, R"({"accessToken":"vn_native_1","expiresAt":"later","user":{"id":"u1","email":null}})");
  auto redeemed = runAwaitable(client.redeemNativeAuthorization(kRedemption));
  ASSERT_TRUE(redeemed.ok());
  EXPECT_EQ(*redeemed, (VantrelNativeAccountRedemptionResponse{"vn_native_1", "later", {"u1", {}, {}}}));
}

TEST(APIClientOperationReplies, RefusalsKeepTheHostsTextAndNothingIsRetried) {
  struct Row {
    const char* name;
    std::function<std::optional<ControlPlaneError>(VantrelAPIClient&)> invoke;
    int status;
    const char* body;
    std::optional<std::string> serverMessage;
  };
  const Row rows[] = {
      {"activation needs confirmation",
       [](VantrelAPIClient& c) { return outcome(c.activateNativeSession(kBearerToken, kMacBinding, false)); }, 409,
       R"({"error":"replacement_confirmation_required"})", "replacement_confirmation_required"},
      {"oversized phone frame",
       [](VantrelAPIClient& c) { return outcome(c.uploadPhoneHostFrame(kBearerToken, samplePhoneFrame())); }, 413,
       "frame too large", std::nullopt},
      {"retention changed meanwhile",
       [](VantrelAPIClient& c) {
         return outcome(c.setSecurityRetentionConditionally(kBearerToken, ConditionalSecurityRetentionPayload{}));
       },
       409, R"({"error":"retention_policy_changed"})", "retention_policy_changed"},
      {"rotation refused", [](VantrelAPIClient& c) { return outcome(c.rotateLocalDirectAccess(kBearerToken)); }, 409,
       R"({"error":"direct_access_rotation_requires_no_active_sessions"})",
       "direct_access_rotation_requires_no_active_sessions"},
      {"claim not yet approved", [](VantrelAPIClient& c) { return outcome(c.claimEnrollmentRequest("enr_1", "C")); },
       403, R"({"error":"invalid_enrollment_code"})", "invalid_enrollment_code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->reply(row.status, row.body);
    VantrelAPIClient client(kBase, transport);
    auto failure = row.invoke(client);
    ASSERT_TRUE(failure && failure->apiError());
    EXPECT_EQ(failure->apiError()->kind(), VantrelAPIError::Kind::httpStatus);
    EXPECT_EQ(failure->apiError()->statusCode(), row.status);
    EXPECT_EQ(failure->apiError()->message(), row.body);
    EXPECT_EQ(failure->apiError()->serverMessage(), row.serverMessage);
    EXPECT_EQ(transport->requests.size(), 1u);
  }
}

TEST(APIClientOperationReplies, EmptyOrMismatchedBodiesAreDecodingErrors) {
  auto transport = std::make_shared<ScriptedHttpTransport>();
  transport->reply(204, "");
  transport->reply(200, R"({"encryptedConfig":7})");
  transport->reply(200, R"({"status":"activated"})");
  VantrelAPIClient client(kBase, transport);
  auto stopped = runAwaitable(client.stopPhoneHost(kBearerToken));
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().decodingError());
  auto config = runAwaitable(client.localDirectAccess(kBearerToken));
  ASSERT_FALSE(config.ok());
  EXPECT_TRUE(config.error().decodingError());
  auto activated = runAwaitable(client.activateNativeSession(kBearerToken, kMacBinding, true));
  ASSERT_FALSE(activated.ok());
  ASSERT_TRUE(activated.error().decodingError());
  EXPECT_EQ(activated.error().decodingError()->kind(), json::DecodingError::Kind::keyNotFound);
}

}  // namespace
}  // namespace vantrel
