// The operations of the client beyond sessions, commands and signals: owner,
// bootstrap, enrollment and devices; the agent heartbeat; the account and
// native-session routes; and a host's local direct-access, security and
// phone-host routes.
#include "core/api/APIClient.h"

#include "core/api/APIClientExchange.h"
#include "core/api/NativeAccountRecords.h"
#include "core/model/Account.h"
#include "core/model/DirectAccess.h"
#include "core/model/Enrollment.h"
#include "core/model/PhoneHost.h"
#include "core/model/RouteDiagnostics.h"
#include "core/model/SecurityAudit.h"
#include "core/model/Snapshot.h"

namespace vantrel {

namespace {

using api_detail::encodeBody;

std::vector<HttpHeader> bindingHeaders(const std::optional<VantrelNativeAccountSessionBinding>& binding) {
  std::vector<HttpHeader> headers;
  if (binding) {
    headers.push_back(HttpHeader{"x-vantrel-installation-id", binding->installationId});
    headers.push_back(HttpHeader{"x-vantrel-platform", std::string(rawValue(binding->platform))});
  }
  return headers;
}

}  // namespace

// ---- owner, bootstrap, enrollment and devices ----

ControlPlaneResult<OwnerStatus> VantrelAPIClient::ownerStatus() {
  co_return co_await exchangeWithHeaders<OwnerStatus>("GET", "/v1/owner/status", std::nullopt, {}, {}, std::nullopt);
}

ControlPlaneResult<BootstrapOwnerResponse> VantrelAPIClient::bootstrapOwner(std::string bootstrapToken,
                                                                            BootstrapOwnerPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  std::vector<HttpHeader> headers;
  headers.push_back(HttpHeader{std::string(kBootstrapTokenHeader), std::move(bootstrapToken)});
  co_return co_await exchangeWithHeaders<BootstrapOwnerResponse>("POST", "/v1/bootstrap/owner", std::nullopt,
                                                                 std::move(headers), {}, std::move(body).value());
}

ControlPlaneResult<CreateControllerResponse> VantrelAPIClient::createOwnerController(std::string token,
                                                                                     CreateControllerPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<CreateControllerResponse>("POST", "/v1/owner/controllers", std::move(token),
                                                                   {}, {}, std::move(body).value());
}

ControlPlaneResult<CreateControllerResponse> VantrelAPIClient::bootstrapController(std::string bootstrapToken,
                                                                                   CreateControllerPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  std::vector<HttpHeader> headers;
  headers.push_back(HttpHeader{std::string(kBootstrapTokenHeader), std::move(bootstrapToken)});
  co_return co_await exchangeWithHeaders<CreateControllerResponse>("POST", "/v1/bootstrap/controllers", std::nullopt,
                                                                   std::move(headers), {}, std::move(body).value());
}

ControlPlaneResult<EnrollmentRequestResponse> VantrelAPIClient::createEnrollmentRequest(
    EnrollmentRequestPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<EnrollmentRequestResponse>("POST", "/v1/agents/enrollment-requests",
                                                                    std::nullopt, {}, {}, std::move(body).value());
}

ControlPlaneResult<EnrollmentClaimResponse> VantrelAPIClient::claimEnrollmentRequest(std::string requestId,
                                                                                     std::string code) {
  std::vector<URLQueryItem> query;
  query.push_back(URLQueryItem{std::string("code"), std::move(code)});
  co_return co_await exchangeWithHeaders<EnrollmentClaimResponse>(
      "GET", "/v1/agents/enrollment-requests/" + pathSegment(requestId), std::nullopt, {}, std::move(query),
      std::nullopt);
}

ControlPlaneResult<DeviceResponse> VantrelAPIClient::approveOwnerEnrollment(std::string token,
                                                                            ApproveEnrollmentPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<DeviceResponse>("POST", "/v1/owner/enrollment-requests/approve",
                                                         std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<DeviceResponse> VantrelAPIClient::approveControllerEnrollment(std::string token,
                                                                                 ApproveEnrollmentPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<DeviceResponse>("POST", "/v1/controllers/enrollment-requests/approve",
                                                         std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<DevicesResponse> VantrelAPIClient::devices(std::string token) {
  co_return co_await exchangeWithHeaders<DevicesResponse>("GET", "/v1/controllers/devices", std::move(token), {}, {},
                                                          std::nullopt);
}

ControlPlaneResult<DeviceDetailResponse> VantrelAPIClient::deviceDetail(std::string token, std::string deviceId) {
  co_return co_await exchangeWithHeaders<DeviceDetailResponse>(
      "GET", "/v1/controllers/devices/" + pathSegment(deviceId), std::move(token), {}, {}, std::nullopt);
}

ControlPlaneResult<RouteDiagnosticReportResponse> VantrelAPIClient::reportRouteDiagnostic(
    std::string token, RouteDiagnosticReportPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<RouteDiagnosticReportResponse>(
      "POST", "/v1/controllers/route-diagnostics", std::move(token), {}, {}, std::move(body).value());
}

// ---- agent heartbeat ----

ControlPlaneResult<DeviceResponse> VantrelAPIClient::heartbeat(std::string token, HeartbeatPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<DeviceResponse>("POST", "/v1/agent/heartbeat", std::move(token), {}, {},
                                                         std::move(body).value());
}

// ---- account ----

ControlPlaneResult<VantrelAccountOwnerResponse> VantrelAPIClient::createAccountOwner(
    std::string token, std::optional<std::string> displayName,
    std::optional<VantrelNativeAccountSessionBinding> binding) {
  auto body = encodeBody(AccountOwnerPayload{std::move(displayName)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<VantrelAccountOwnerResponse>(
      "POST", "/v1/account/owner", std::move(token), bindingHeaders(binding), {}, std::move(body).value());
}

ControlPlaneResult<VantrelAccountMeResponse> VantrelAPIClient::accountMe(
    std::string token, std::optional<VantrelNativeAccountSessionBinding> binding) {
  co_return co_await exchangeWithHeaders<VantrelAccountMeResponse>("GET", "/v1/account/me", std::move(token),
                                                                   bindingHeaders(binding), {}, std::nullopt);
}

ControlPlaneResult<VantrelAccountOwnerIdentityResponse> VantrelAPIClient::accountOwnerIdentity(
    std::string token, std::optional<VantrelNativeAccountSessionBinding> binding) {
  co_return co_await exchangeWithHeaders<VantrelAccountOwnerIdentityResponse>(
      "GET", "/v1/account/owner-identity", std::move(token), bindingHeaders(binding), {}, std::nullopt);
}

ControlPlaneResult<VantrelNativeAccountRedemptionResponse> VantrelAPIClient::redeemNativeAuthorization(
    VantrelNativeAccountRedemptionPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<VantrelNativeAccountRedemptionResponse>(
      "POST", "/v1/account/native-authorizations/redeem", std::nullopt, {}, {}, std::move(body).value());
}

ControlPlaneResult<VantrelNativeAccountActivationResponse> VantrelAPIClient::activateNativeSession(
    std::string token, VantrelNativeAccountSessionBinding binding, bool confirmedAccountReplacement) {
  auto body = encodeBody(VantrelNativeAccountActivationPayload{confirmedAccountReplacement});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<VantrelNativeAccountActivationResponse>(
      "POST", "/v1/account/native-sessions/activate", std::move(token), bindingHeaders(binding), {},
      std::move(body).value());
}

ControlPlaneResult<VantrelNativeAccountRevocationResponse> VantrelAPIClient::revokeNativeSession(
    std::string token, VantrelNativeAccountSessionBinding binding, std::string reason) {
  auto body = encodeBody(VantrelNativeAccountRevocationPayload{std::move(reason)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<VantrelNativeAccountRevocationResponse>(
      "POST", "/v1/account/native-sessions/revoke", std::move(token), bindingHeaders(binding), {},
      std::move(body).value());
}

ControlPlaneResult<VantrelFirstSessionReportResponse> VantrelAPIClient::reportFirstSession(
    std::string token, std::optional<std::string> occurredAt,
    std::optional<VantrelNativeAccountSessionBinding> binding) {
  auto body = encodeBody(ReportFirstSessionPayload{std::move(occurredAt)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<VantrelFirstSessionReportResponse>(
      "POST", "/v1/lifecycle/first-session", std::move(token), bindingHeaders(binding), {}, std::move(body).value());
}

ControlPlaneResult<AccountLocalDirectAccessProofResponse> VantrelAPIClient::createLocalDirectAccessProof(
    std::string token, AccountLocalDirectAccessProofPayload payload,
    std::optional<VantrelNativeAccountSessionBinding> binding) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<AccountLocalDirectAccessProofResponse>(
      "POST", "/v1/account/local-direct-access/proofs", std::move(token), bindingHeaders(binding), {},
      std::move(body).value());
}

ControlPlaneResult<AccountLocalDirectAccessProofRedemptionResponse> VantrelAPIClient::redeemLocalDirectAccessProof(
    std::string token, AccountLocalDirectAccessProofRedemptionPayload payload,
    std::optional<VantrelNativeAccountSessionBinding> binding) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<AccountLocalDirectAccessProofRedemptionResponse>(
      "POST", "/v1/account/local-direct-access/proofs/redeem", std::move(token), bindingHeaders(binding), {},
      std::move(body).value());
}

// ---- a host's local direct access ----

ControlPlaneResult<std::string> VantrelAPIClient::localDirectAccess(std::string token) {
  auto reply = co_await exchangeWithHeaders<EncryptedDirectAccessConfigResponse>(
      "GET", "/v1/local/direct-access", std::move(token), {}, {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->encryptedConfig);
}

ControlPlaneResult<std::string> VantrelAPIClient::accountLocalDirectAccess(AccountLocalDirectAccessPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply = co_await exchangeWithHeaders<EncryptedDirectAccessConfigResponse>(
      "POST", "/v1/local/account-direct-access", std::nullopt, {}, {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->encryptedConfig);
}

ControlPlaneResult<std::string> VantrelAPIClient::accountLocalDirectReadiness(AccountLocalDirectAccessPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  auto reply = co_await exchangeWithHeaders<EncryptedDirectReadinessResponse>(
      "POST", "/v1/local/account-direct-readiness", std::nullopt, {}, {}, std::move(body).value());
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->encryptedReadiness);
}

ControlPlaneResult<std::string> VantrelAPIClient::rotateLocalDirectAccess(std::string token) {
  auto reply = co_await exchangeWithHeaders<EncryptedDirectAccessConfigResponse>(
      "POST", "/v1/local/direct-access/rotate", std::move(token), {}, {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->encryptedConfig);
}

ControlPlaneResult<DirectAccessRevocationResponse> VantrelAPIClient::revokeLocalDirectAccess(std::string token) {
  co_return co_await exchangeWithHeaders<DirectAccessRevocationResponse>("POST", "/v1/local/direct-access/revoke",
                                                                         std::move(token), {}, {}, std::nullopt);
}

ControlPlaneResult<DirectReadinessResponse> VantrelAPIClient::localDirectReadiness(std::string token) {
  co_return co_await exchangeWithHeaders<DirectReadinessResponse>("GET", "/v1/local/direct-readiness", std::move(token),
                                                                  {}, {}, std::nullopt);
}

// ---- a host's security state ----

ControlPlaneResult<SecurityAuditResponse> VantrelAPIClient::securityEvents(std::string token) {
  co_return co_await exchangeWithHeaders<SecurityAuditResponse>("GET", "/v1/controllers/security/events",
                                                                std::move(token), {}, {}, std::nullopt);
}

ControlPlaneResult<SecurityAuditResponse> VantrelAPIClient::blockAddress(std::string token,
                                                                         SecurityBlockPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<SecurityAuditResponse>("POST", "/v1/controllers/security/blocks",
                                                                std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<SecurityAuditResponse> VantrelAPIClient::unblockAddress(std::string token, std::string ipAddress) {
  auto body = encodeBody(SecurityUnblockPayload{std::move(ipAddress)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<SecurityAuditResponse>("POST", "/v1/controllers/security/blocks/remove",
                                                                std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<SecurityAuditResponse> VantrelAPIClient::setSecurityRetention(
    std::string token, std::optional<std::int64_t> maxEvents, std::optional<std::int64_t> retentionDays) {
  auto body = encodeBody(SecurityRetentionPayload{maxEvents, retentionDays});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<SecurityAuditResponse>("POST", "/v1/controllers/security/retention",
                                                                std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<SecurityAuditResponse> VantrelAPIClient::setSecurityRetentionConditionally(
    std::string token, ConditionalSecurityRetentionPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<SecurityAuditResponse>(
      "POST", "/v1/controllers/security/retention/conditional", std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<SecurityEmergencyStopResponse> VantrelAPIClient::emergencyStop(std::string token,
                                                                                  bool revokeDirectAccess,
                                                                                  bool endActiveSessions,
                                                                                  std::optional<std::string> reason) {
  auto body = encodeBody(SecurityEmergencyStopPayload{revokeDirectAccess, endActiveSessions, std::move(reason)});
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<SecurityEmergencyStopResponse>(
      "POST", "/v1/controllers/security/emergency-stop", std::move(token), {}, {}, std::move(body).value());
}

// ---- phone host ----

ControlPlaneResult<PhoneHostSnapshot> VantrelAPIClient::phoneHostSnapshot(std::string token) {
  auto reply = co_await exchangeWithHeaders<PhoneHostSnapshotResponse>("GET", "/v1/controllers/phone-host/snapshot",
                                                                       std::move(token), {}, {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->snapshot);
}

ControlPlaneResult<PhoneHostSnapshot> VantrelAPIClient::startPhoneHost(std::string token) {
  auto reply = co_await exchangeWithHeaders<PhoneHostSnapshotResponse>("POST", "/v1/controllers/phone-host/start",
                                                                       std::move(token), {}, {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->snapshot);
}

ControlPlaneResult<PhoneHostFrameResponse> VantrelAPIClient::uploadPhoneHostFrame(std::string token,
                                                                                  PhoneHostFrameUploadPayload payload) {
  auto body = encodeBody(payload);
  if (!body.ok()) co_return Unexpected{body.error()};
  co_return co_await exchangeWithHeaders<PhoneHostFrameResponse>("POST", "/v1/controllers/phone-host/frames",
                                                                 std::move(token), {}, {}, std::move(body).value());
}

ControlPlaneResult<PhoneHostLatestFrameResponse> VantrelAPIClient::latestPhoneHostFrame(std::string token) {
  co_return co_await exchangeWithHeaders<PhoneHostLatestFrameResponse>("GET", "/v1/controllers/phone-host/frame/latest",
                                                                       std::move(token), {}, {}, std::nullopt);
}

ControlPlaneResult<PhoneHostSnapshot> VantrelAPIClient::stopPhoneHost(std::string token) {
  auto reply = co_await exchangeWithHeaders<PhoneHostSnapshotResponse>("POST", "/v1/controllers/phone-host/stop",
                                                                       std::move(token), {}, {}, std::nullopt);
  if (!reply.ok()) co_return Unexpected{reply.error()};
  co_return std::move(reply->snapshot);
}

}  // namespace vantrel
