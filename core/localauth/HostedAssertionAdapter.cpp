#include "core/localauth/HostedAssertionAdapter.h"

#include "core/api/APIClient.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

using E = VantrelLocalAuthorizationError;

// One POST of the assertion service; the answer decoded as `Answer`.
template <class Answer, class Body>
asio::awaitable<LocalAuthorizationAssertionResult<Answer>> post(
    std::shared_ptr<HttpTransport> session, std::string baseURL, std::string_view path, Body body,
    std::string accountSessionToken, std::optional<VantrelNativeAccountSessionBinding> binding) {
  if (!isHTTPSBaseURL(baseURL)) co_return Unexpected{LocalAuthorizationAssertionError(E::authorizationFailed)};
  auto token = usableAccountSessionToken(accountSessionToken, binding);
  if (!token) co_return Unexpected{LocalAuthorizationAssertionError(E::authorizationFailed)};
  auto url = localAuthorizationRouteURL(baseURL, path);
  if (!url) co_return Unexpected{LocalAuthorizationAssertionError(url.error())};
  auto encoded = json::encode(body);
  if (!encoded) co_return Unexpected{LocalAuthorizationAssertionError(encoded.error())};

  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.idleTimeout = std::chrono::seconds(60);
  request.headers.push_back({"accept", "application/json"});
  request.headers.push_back({"content-type", "application/json"});
  request.headers.push_back({"authorization", "Bearer " + *token});
  if (binding) {
    request.headers.push_back({"x-vantrel-installation-id", binding->installationId});
    request.headers.push_back({"x-vantrel-platform", std::string(rawValue(binding->platform))});
  }
  request.body = std::move(*encoded);

  auto response = co_await session->send(std::move(request));
  if (!response) co_return Unexpected{LocalAuthorizationAssertionError(response.error())};
  if (response->status < 200 || response->status > 299)
    co_return Unexpected{LocalAuthorizationAssertionError(E::authorizationFailed)};
  auto answer = json::decode<Answer>(response->body);
  if (!answer) co_return Unexpected{LocalAuthorizationAssertionError(E::authorizationFailed)};
  co_return std::move(*answer);
}

}  // namespace

bool isHTTPSBaseURL(std::string_view baseURL) {
  const auto colon = baseURL.find(':');
  return colon != std::string_view::npos && asciiLowercased(baseURL.substr(0, colon)) == "https";
}

std::optional<std::string> usableAccountSessionToken(std::string_view token,
                                                     const std::optional<VantrelNativeAccountSessionBinding>& binding) {
  const std::string_view trimmed = trimmedWhitespaceAndNewlines(token);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with(kNativeAccountSessionTokenPrefix) && !binding) return std::nullopt;
  return std::string(trimmed);
}

LocalAuthorizationResult<std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter>>
LocalAuthorizationV2HTTPSAssertionAdapter::make(const VantrelAPIClient& api) {
  return make(api.baseURL(), api.transport());
}

LocalAuthorizationResult<std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter>>
LocalAuthorizationV2HTTPSAssertionAdapter::make(std::string baseURL, std::shared_ptr<HttpTransport> session) {
  if (!isHTTPSBaseURL(baseURL) || !session) return authorizationFailure();
  return std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter>(
      new LocalAuthorizationV2HTTPSAssertionAdapter(std::move(baseURL), std::move(session)));
}

asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionIssueResponse>>
LocalAuthorizationV2HTTPSAssertionAdapter::issueAssertion(VantrelLocalAuthorizationAssertionIssueRequest request,
                                                          std::string accountSessionToken,
                                                          std::optional<VantrelNativeAccountSessionBinding> binding) {
  return post<VantrelLocalAuthorizationAssertionIssueResponse>(session_, baseURL_, assertionRoutes::issue,
                                                               std::move(request), std::move(accountSessionToken),
                                                               std::move(binding));
}

asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionRedemptionResponse>>
LocalAuthorizationV2HTTPSAssertionAdapter::redeemAssertion(VantrelLocalAuthorizationAssertionRedemptionRequest request,
                                                           std::string accountSessionToken,
                                                           std::optional<VantrelNativeAccountSessionBinding> binding) {
  return post<VantrelLocalAuthorizationAssertionRedemptionResponse>(session_, baseURL_, assertionRoutes::redeem,
                                                                    std::move(request), std::move(accountSessionToken),
                                                                    std::move(binding));
}

namespace {

asio::awaitable<Result<HostAssertionRedemption, VantrelLocalAuthorizationError>> redeemThrough(
    std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter> adapter, std::string assertion,
    VantrelLocalAuthorizationAssertionClaims claims, std::string token,
    std::optional<VantrelNativeAccountSessionBinding> binding) {
  VantrelLocalAuthorizationAssertionRedemptionRequest request{std::move(assertion), std::move(claims)};
  auto redeemed = co_await adapter->redeemAssertion(std::move(request), std::move(token), std::move(binding));
  if (!redeemed) co_return Unexpected{VantrelLocalAuthorizationError::authorizationFailed};
  co_return HostAssertionRedemption{redeemed->authorized, redeemed->assertionId, redeemed->ownerId,
                                    redeemed->redemptionWitness};
}

}  // namespace

HostAssertionRedeemer hostAssertionRedeemer(std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter> adapter) {
  return [adapter = std::move(adapter)](std::string assertion, VantrelLocalAuthorizationAssertionClaims claims,
                                        std::string token, std::optional<VantrelNativeAccountSessionBinding> binding) {
    return redeemThrough(adapter, std::move(assertion), std::move(claims), std::move(token), std::move(binding));
  };
}

}  // namespace vantrel
