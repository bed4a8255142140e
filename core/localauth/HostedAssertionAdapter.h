#pragma once
// The two calls of the hosted assertion service: the controller has an
// assertion issued, the host redeems it. Both go straight through the API
// client's transport (not its shared request builder) to an https base URL
// only, with the account session token as bearer and, when given, the
// installation binding headers. Every refusal is authorizationFailed;
// transfer and encoding failures pass through as they are.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/api/NativeAccountRecords.h"
#include "core/localauth/HostAuthorization.h"
#include "core/localauth/HostedAssertions.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

class VantrelAPIClient;

class LocalAuthorizationAssertionError {
 public:
  LocalAuthorizationAssertionError(VantrelLocalAuthorizationError error) : error_(error) {}  // NOLINT
  LocalAuthorizationAssertionError(TransferError error) : error_(std::move(error)) {}        // NOLINT
  LocalAuthorizationAssertionError(json::EncodingError error) : error_(std::move(error)) {}  // NOLINT

  const VantrelLocalAuthorizationError* authorizationError() const {
    return std::get_if<VantrelLocalAuthorizationError>(&error_);
  }
  const TransferError* transferError() const { return std::get_if<TransferError>(&error_); }
  const json::EncodingError* encodingError() const { return std::get_if<json::EncodingError>(&error_); }
  bool is(VantrelLocalAuthorizationError error) const {
    const auto* own = authorizationError();
    return own != nullptr && *own == error;
  }

 private:
  std::variant<VantrelLocalAuthorizationError, TransferError, json::EncodingError> error_;
};

template <class T>
using LocalAuthorizationAssertionResult = Result<T, LocalAuthorizationAssertionError>;

class VantrelLocalAuthorizationAssertionIssuer {
 public:
  virtual ~VantrelLocalAuthorizationAssertionIssuer() = default;
  virtual asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionIssueResponse>>
  issueAssertion(VantrelLocalAuthorizationAssertionIssueRequest request, std::string accountSessionToken,
                 std::optional<VantrelNativeAccountSessionBinding> binding) = 0;
};

class VantrelLocalAuthorizationAssertionRedeemer {
 public:
  virtual ~VantrelLocalAuthorizationAssertionRedeemer() = default;
  virtual asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionRedemptionResponse>>
  redeemAssertion(VantrelLocalAuthorizationAssertionRedemptionRequest request, std::string accountSessionToken,
                  std::optional<VantrelNativeAccountSessionBinding> binding) = 0;
};

class LocalAuthorizationV2HTTPSAssertionAdapter final : public VantrelLocalAuthorizationAssertionIssuer,
                                                        public VantrelLocalAuthorizationAssertionRedeemer {
 public:
  // authorizationFailed unless the client's base URL is https (scheme
  // compared lower-cased), so no actor can be built against plain http.
  static LocalAuthorizationResult<std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter>> make(
      const VantrelAPIClient& api);
  static LocalAuthorizationResult<std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter>> make(
      std::string baseURL, std::shared_ptr<HttpTransport> session);

  const std::string& baseURL() const { return baseURL_; }

  asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionIssueResponse>> issueAssertion(
      VantrelLocalAuthorizationAssertionIssueRequest request, std::string accountSessionToken,
      std::optional<VantrelNativeAccountSessionBinding> binding) override;
  asio::awaitable<LocalAuthorizationAssertionResult<VantrelLocalAuthorizationAssertionRedemptionResponse>>
  redeemAssertion(VantrelLocalAuthorizationAssertionRedemptionRequest request, std::string accountSessionToken,
                  std::optional<VantrelNativeAccountSessionBinding> binding) override;

 private:
  LocalAuthorizationV2HTTPSAssertionAdapter(std::string baseURL, std::shared_ptr<HttpTransport> session)
      : baseURL_(std::move(baseURL)), session_(std::move(session)) {}

  std::string baseURL_;
  std::shared_ptr<HttpTransport> session_;
};

// True when the base URL's scheme, lower-cased, is "https".
bool isHTTPSBaseURL(std::string_view baseURL);

// The account session token trimmed; absent when it is empty, or when it is
// a native-session token and no binding comes with it.
std::optional<std::string> usableAccountSessionToken(std::string_view token,
                                                     const std::optional<VantrelNativeAccountSessionBinding>& binding);

// The host's redemption through the adapter: any failure is authorizationFailed.
HostAssertionRedeemer hostAssertionRedeemer(std::shared_ptr<LocalAuthorizationV2HTTPSAssertionAdapter> adapter);

}  // namespace vantrel
