#pragma once
// The one HTTP client of the hosted control plane and of a host's local API
// (which serves the same paths): builds each request, signs it when its token
// is a sealed local credential, sends it through an HttpTransport and checks
// and decodes the reply.
//
// A value type: copies share the transport and the signal page-size policy;
// changing the base URL or transport of one copy leaves the others alone.
// Holds no other state, so operations may run concurrently from any task.
// Operations are member coroutines: the client must outlive their awaiting.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/SignalTransportPolicy.h"
#include "core/concurrency/Clock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/services/ControlPlaneAPI.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

// Records of the operations below; callers include their model headers.
struct OwnerStatus;
struct BootstrapOwnerPayload;
struct BootstrapOwnerResponse;
struct CreateControllerPayload;
struct CreateControllerResponse;
struct EnrollmentRequestPayload;
struct EnrollmentRequestResponse;
struct EnrollmentClaimResponse;
struct ApproveEnrollmentPayload;
struct DeviceResponse;
struct DevicesResponse;
struct DeviceDetailResponse;
struct RouteDiagnosticReportPayload;
struct RouteDiagnosticReportResponse;
struct HeartbeatPayload;
struct VantrelAccountOwnerResponse;
struct VantrelAccountMeResponse;
struct VantrelAccountOwnerIdentityResponse;
struct VantrelFirstSessionReportResponse;
struct AccountLocalDirectAccessProofPayload;
struct AccountLocalDirectAccessProofResponse;
struct AccountLocalDirectAccessProofRedemptionPayload;
struct AccountLocalDirectAccessProofRedemptionResponse;
struct AccountLocalDirectAccessPayload;
struct VantrelNativeAccountRedemptionPayload;
struct VantrelNativeAccountRedemptionResponse;
struct VantrelNativeAccountSessionBinding;
struct VantrelNativeAccountActivationResponse;
struct VantrelNativeAccountRevocationResponse;
struct DirectAccessRevocationResponse;
struct DirectReadinessResponse;
struct SecurityAuditResponse;
struct SecurityBlockPayload;
struct ConditionalSecurityRetentionPayload;
struct SecurityEmergencyStopResponse;
struct PhoneHostSnapshot;
struct PhoneHostFrameUploadPayload;
struct PhoneHostFrameResponse;
struct PhoneHostLatestFrameResponse;

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // absent: the name alone, without "="
};

inline constexpr std::string_view kAcceptJSON = "application/json";
inline constexpr std::string_view kAcceptEventStream = "text/event-stream";

class VantrelAPIClient final : public ControlPlaneAPI {
 public:
  // Requests give up after this long without progress.
  static constexpr std::chrono::seconds requestIdleTimeout{60};

  // `baseURL` is an absolute http:// or https:// URL, with or without a path
  // of its own. The identity is needed only for requests with a sealed local
  // token. The clock dates request proofs and must outlive the client.
  VantrelAPIClient(std::string baseURL, std::shared_ptr<HttpTransport> transport,
                   std::optional<DeviceIdentity> controllerIdentity = std::nullopt,
                   const Clock& clock = SystemClock::shared());

  const std::string& baseURL() const { return baseURL_; }
  void setBaseURL(std::string baseURL) { baseURL_ = std::move(baseURL); }
  const std::shared_ptr<HttpTransport>& transport() const { return transport_; }
  void setTransport(std::shared_ptr<HttpTransport> transport) { transport_ = std::move(transport); }
  const std::optional<DeviceIdentity>& controllerIdentity() const { return controllerIdentity_; }
  VantrelSignalPageSizePolicy& signalPageSize() const { return *signalPageSize_; }
  // Where replies are decoded: a host chooses their size, and the caller's
  // executor may be a UI thread. Shared by the clients its owner makes; the
  // owner empties it before that executor goes, and from then on (as when
  // there is none) replies decode on the caller's executor. Touched only on
  // the callers' executor.
  using ReplyDecoder = std::shared_ptr<std::optional<asio::any_io_executor>>;
  const ReplyDecoder& replyDecoder() const { return replyDecoder_; }
  void setReplyDecoder(ReplyDecoder decoder) { replyDecoder_ = std::move(decoder); }

  // An identifier as one path segment: characters outside RFC 3986's pchar
  // set ("/", "?", "#", "%", space, non-ASCII ...) are percent-encoded, and an
  // id that is "." or ".." has its dots encoded, so no id can step into
  // another endpoint. Ids made only of safe characters come back unchanged.
  static std::string pathSegment(std::string_view id);

  // Builds a request without sending it. `path` begins with "/" and is URL
  // path text: characters a path does not allow are encoded, escapes already
  // in it are kept (ids go in through pathSegment). `jsonBody` is the encoded
  // body, sent with "content-type: application/json". Extra headers replace
  // "accept" and "authorization" of the same name. A token in the local
  // pairing or direct-access form signs the request with the controller
  // identity (missingControllerRequestIdentity without one).
  Result<HttpRequest, ControlPlaneError> makeRequest(std::string_view method, std::string_view path,
                                                     const std::optional<std::string>& token,
                                                     const std::vector<HttpHeader>& headers,
                                                     const std::vector<URLQueryItem>& queryItems,
                                                     const std::optional<std::string>& jsonBody,
                                                     std::string_view accept) const;

  // Sends a built request and returns the whole reply unchecked, refusing
  // one that announces or delivers more than `limit` bytes
  // (responseTooLarge(limit)); exactly `limit` passes.
  asio::awaitable<Result<HttpResponse, ControlPlaneError>> boundedData(HttpRequest request, std::size_t limit) const;

  // invalidResponse for a reply that is not HTTP, httpStatus with the body
  // text (empty when not UTF-8) for a status outside 200-299; nothing else.
  static std::optional<VantrelAPIError> checkResponse(const HttpResponse& response);

  // ---- controller sessions and commands ----
  ControlPlaneResult<RemoteSession> createSession(std::string token, CreateSessionPayload payload) override;
  ControlPlaneResult<RemoteSession> controllerSession(std::string token, std::string sessionId) override;
  ControlPlaneResult<RemoteSession> endControllerSession(std::string token, std::string sessionId,
                                                         std::optional<std::string> reason) override;
  ControlPlaneResult<TransportConfigResponse> controllerSessionTransport(std::string token,
                                                                         std::string sessionId) override;
  ControlPlaneResult<RemoteCommand> enqueueCommand(std::string token, std::string sessionId,
                                                   EnqueueCommandPayload payload) override;
  ControlPlaneResult<RemoteCommand> controllerCommand(std::string token, std::string commandId) override;
  ControlPlaneResult<ScreenFrame> latestScreenFrame(std::string token, std::string sessionId) override;

  // ---- agent ----
  ControlPlaneResult<SessionsResponse> pendingAgentSessions(std::string token) override;
  ControlPlaneResult<SessionsResponse> activeAgentSessions(std::string token) override;
  ControlPlaneResult<TransportConfigResponse> agentSessionTransport(std::string token, std::string sessionId) override;
  ControlPlaneResult<SessionResponse> acceptAgentSession(std::string token, std::string sessionId,
                                                         JSONObject metadata) override;
  ControlPlaneResult<SessionResponse> endAgentSession(std::string token, std::string sessionId,
                                                      std::optional<std::string> reason) override;
  ControlPlaneResult<CommandsResponse> agentCommands(std::string token, std::int64_t limit) override;
  ControlPlaneResult<CommandResponse> completeCommand(std::string token, std::string commandId, std::string status,
                                                      JSONObject result) override;
  ControlPlaneResult<ScreenFrameResponse> uploadScreenFrame(std::string token, std::string sessionId,
                                                            ScreenFramePayload payload) override;

  // ---- signals ----
  // A page of signals after `after`, asking for the page-size policy's
  // limit; the reply is bounded to 1 MiB, and an oversized one halves the
  // limit and asks again (down to 1).
  ControlPlaneResult<std::vector<VantrelSignal>> agentSignals(std::string token, std::string sessionId,
                                                              std::int64_t after) override;
  ControlPlaneResult<std::vector<VantrelSignal>> controllerSignals(std::string token, std::string sessionId,
                                                                   std::int64_t after) override;
  ControlPlaneResult<VantrelSignal> sendAgentSignal(std::string token, std::string sessionId, std::string type,
                                                    JSONObject payload) override;
  ControlPlaneResult<VantrelSignal> sendControllerSignal(std::string token, std::string sessionId, std::string type,
                                                         JSONObject payload) override;
  // The event-stream requests (accept "text/event-stream"); nothing is sent.
  Result<HttpRequest, ControlPlaneError> agentSignalEventsRequest(const std::string& token, std::string_view sessionId,
                                                                  std::int64_t after) const;
  Result<HttpRequest, ControlPlaneError> controllerSignalEventsRequest(const std::string& token,
                                                                       std::string_view sessionId,
                                                                       std::int64_t after) const;

  // ---- owner, bootstrap, enrollment and devices ----
  // Without a token: owner status, both bootstraps (which carry their token
  // in "x-bootstrap-token"), the enrollment request and its claim.
  ControlPlaneResult<OwnerStatus> ownerStatus();
  ControlPlaneResult<BootstrapOwnerResponse> bootstrapOwner(std::string bootstrapToken, BootstrapOwnerPayload payload);
  ControlPlaneResult<CreateControllerResponse> createOwnerController(std::string token,
                                                                     CreateControllerPayload payload);
  ControlPlaneResult<CreateControllerResponse> bootstrapController(std::string bootstrapToken,
                                                                   CreateControllerPayload payload);
  ControlPlaneResult<EnrollmentRequestResponse> createEnrollmentRequest(EnrollmentRequestPayload payload);
  // GET /v1/agents/enrollment-requests/{id}?code=...; ids here and in
  // deviceDetail go in as one path segment each, like every other id.
  ControlPlaneResult<EnrollmentClaimResponse> claimEnrollmentRequest(std::string requestId, std::string code);
  ControlPlaneResult<DeviceResponse> approveOwnerEnrollment(std::string token, ApproveEnrollmentPayload payload);
  ControlPlaneResult<DeviceResponse> approveControllerEnrollment(std::string token, ApproveEnrollmentPayload payload);
  ControlPlaneResult<DevicesResponse> devices(std::string token);
  ControlPlaneResult<DeviceDetailResponse> deviceDetail(std::string token, std::string deviceId);
  ControlPlaneResult<RouteDiagnosticReportResponse> reportRouteDiagnostic(std::string token,
                                                                          RouteDiagnosticReportPayload payload);

  // ---- agent heartbeat ----
  ControlPlaneResult<DeviceResponse> heartbeat(std::string token, HeartbeatPayload payload);

  // ---- account ----
  // A binding adds "x-vantrel-installation-id" and "x-vantrel-platform";
  // where it is optional and absent, neither is sent.
  ControlPlaneResult<VantrelAccountOwnerResponse> createAccountOwner(
      std::string token, std::optional<std::string> displayName,
      std::optional<VantrelNativeAccountSessionBinding> binding);
  ControlPlaneResult<VantrelAccountMeResponse> accountMe(std::string token,
                                                         std::optional<VantrelNativeAccountSessionBinding> binding);
  ControlPlaneResult<VantrelAccountOwnerIdentityResponse> accountOwnerIdentity(
      std::string token, std::optional<VantrelNativeAccountSessionBinding> binding);
  // No token: the installation and platform travel in the body.
  ControlPlaneResult<VantrelNativeAccountRedemptionResponse> redeemNativeAuthorization(
      VantrelNativeAccountRedemptionPayload payload);
  ControlPlaneResult<VantrelNativeAccountActivationResponse> activateNativeSession(
      std::string token, VantrelNativeAccountSessionBinding binding, bool confirmedAccountReplacement);
  ControlPlaneResult<VantrelNativeAccountRevocationResponse> revokeNativeSession(
      std::string token, VantrelNativeAccountSessionBinding binding, std::string reason);
  ControlPlaneResult<VantrelFirstSessionReportResponse> reportFirstSession(
      std::string token, std::optional<std::string> occurredAt,
      std::optional<VantrelNativeAccountSessionBinding> binding);
  ControlPlaneResult<AccountLocalDirectAccessProofResponse> createLocalDirectAccessProof(
      std::string token, AccountLocalDirectAccessProofPayload payload,
      std::optional<VantrelNativeAccountSessionBinding> binding);
  ControlPlaneResult<AccountLocalDirectAccessProofRedemptionResponse> redeemLocalDirectAccessProof(
      std::string token, AccountLocalDirectAccessProofRedemptionPayload payload,
      std::optional<VantrelNativeAccountSessionBinding> binding);

  // ---- a host's local direct access ----
  // Sealed replies come back as their text, unopened.
  ControlPlaneResult<std::string> localDirectAccess(std::string token);
  // Never carry a token, so never signed.
  ControlPlaneResult<std::string> accountLocalDirectAccess(AccountLocalDirectAccessPayload payload);
  ControlPlaneResult<std::string> accountLocalDirectReadiness(AccountLocalDirectAccessPayload payload);
  ControlPlaneResult<std::string> rotateLocalDirectAccess(std::string token);
  ControlPlaneResult<DirectAccessRevocationResponse> revokeLocalDirectAccess(std::string token);
  ControlPlaneResult<DirectReadinessResponse> localDirectReadiness(std::string token);

  // ---- a host's security state ----
  ControlPlaneResult<SecurityAuditResponse> securityEvents(std::string token);
  ControlPlaneResult<SecurityAuditResponse> blockAddress(std::string token, SecurityBlockPayload payload);
  ControlPlaneResult<SecurityAuditResponse> unblockAddress(std::string token, std::string ipAddress);
  // An absent limit is left out of the body.
  ControlPlaneResult<SecurityAuditResponse> setSecurityRetention(std::string token,
                                                                 std::optional<std::int64_t> maxEvents,
                                                                 std::optional<std::int64_t> retentionDays);
  ControlPlaneResult<SecurityAuditResponse> setSecurityRetentionConditionally(
      std::string token, ConditionalSecurityRetentionPayload payload);
  ControlPlaneResult<SecurityEmergencyStopResponse> emergencyStop(std::string token, bool revokeDirectAccess,
                                                                  bool endActiveSessions,
                                                                  std::optional<std::string> reason);

  // ---- phone host ----
  ControlPlaneResult<PhoneHostSnapshot> phoneHostSnapshot(std::string token);
  ControlPlaneResult<PhoneHostSnapshot> startPhoneHost(std::string token);
  // `accepted` false is a normal reply.
  ControlPlaneResult<PhoneHostFrameResponse> uploadPhoneHostFrame(std::string token,
                                                                  PhoneHostFrameUploadPayload payload);
  ControlPlaneResult<PhoneHostLatestFrameResponse> latestPhoneHostFrame(std::string token);
  ControlPlaneResult<PhoneHostSnapshot> stopPhoneHost(std::string token);

  // The page read shared by both page operations.
  asio::awaitable<Result<std::vector<VantrelSignal>, ControlPlaneError>> fetchSignalsPage(std::string path,
                                                                                          std::string token,
                                                                                          std::int64_t after) const;

 private:
  template <class Reply>
  asio::awaitable<Result<Reply, ControlPlaneError>> exchange(std::string method, std::string path,
                                                             std::optional<std::string> token,
                                                             std::vector<URLQueryItem> queryItems,
                                                             std::optional<std::string> jsonBody) const;

  // Both exchanges and the decode are defined in APIClientExchange.h.
  template <class Reply>
  asio::awaitable<Result<Reply, ControlPlaneError>> exchangeWithHeaders(std::string method, std::string path,
                                                                        std::optional<std::string> token,
                                                                        std::vector<HttpHeader> headers,
                                                                        std::vector<URLQueryItem> queryItems,
                                                                        std::optional<std::string> jsonBody) const;
  // A reply body as its record, on the reply decoder when there is one.
  template <class Reply>
  asio::awaitable<Result<Reply, ControlPlaneError>> decodeReply(std::string body) const;

  std::string baseURL_;
  std::shared_ptr<HttpTransport> transport_;
  std::optional<DeviceIdentity> controllerIdentity_;
  const Clock* clock_;
  std::shared_ptr<VantrelSignalPageSizePolicy> signalPageSize_;
  ReplyDecoder replyDecoder_;
};

}  // namespace vantrel
