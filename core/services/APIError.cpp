#include "core/services/APIError.h"

namespace vantrel {

VantrelAPIError VantrelAPIError::httpStatus(int statusCode, std::string message) {
  VantrelAPIError error(Kind::httpStatus);
  error.statusCode_ = statusCode;
  error.message_ = std::move(message);
  return error;
}

VantrelAPIError VantrelAPIError::responseTooLarge(std::int64_t limitBytes) {
  VantrelAPIError error(Kind::responseTooLarge);
  error.limitBytes_ = limitBytes;
  return error;
}

VantrelAPIError VantrelAPIError::invalidURL() { return VantrelAPIError(Kind::invalidURL); }
VantrelAPIError VantrelAPIError::invalidResponse() { return VantrelAPIError(Kind::invalidResponse); }
VantrelAPIError VantrelAPIError::missingControllerRequestIdentity() {
  return VantrelAPIError(Kind::missingControllerRequestIdentity);
}

std::string VantrelAPIError::errorDescription() const {
  switch (kind_) {
    case Kind::httpStatus: return statusMessage(statusCode_);
    case Kind::responseTooLarge:
      return "The API response exceeded the " + std::to_string(limitBytes_) + "-byte safety limit.";
    case Kind::invalidURL: return "Invalid API URL.";
    case Kind::invalidResponse: return "The server returned an invalid response.";
    case Kind::missingControllerRequestIdentity:
      return "The sealed local pairing request is missing its Controller identity.";
  }
  return {};
}

std::string VantrelAPIError::statusMessage(int statusCode) {
  switch (statusCode) {
    case 400: return "HTTP 400. The request was not accepted.";
    case 401: return "HTTP 401. Sign in or pair this device again.";
    case 403: return "HTTP 403. This controller is not allowed to use that route.";
    case 404: return "HTTP 404. The route endpoint was not found.";
    case 408: return "HTTP 408. The route service timed out.";
    case 409: return "HTTP 409. The route state changed; refresh and try again.";
    case 426: return "HTTP 426. Update Vantrel before using this Host.";
    case 429: return "HTTP 429. Too many requests; wait a moment and try again.";
    default: break;
  }
  if (statusCode >= 500 && statusCode <= 599)
    return "HTTP " + std::to_string(statusCode) + ". The route service returned an error.";
  return "HTTP " + std::to_string(statusCode) + ". The route request failed.";
}

namespace {

// The error body servers send: {"error": "..."}.
struct ErrorResponse {
  std::string error;
  static ErrorResponse fromJSON(const json::ObjectReader& r) { return ErrorResponse{r.required<std::string>("error")}; }
};

}  // namespace

std::optional<std::string> VantrelAPIError::serverMessage() const {
  if (kind_ != Kind::httpStatus) return std::nullopt;
  auto decoded = json::decode<ErrorResponse>(message_);
  if (!decoded.ok() || decoded->error.empty()) return std::nullopt;
  return decoded->error;
}

std::string ControlPlaneError::description() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, VantrelAPIError>)
          return error.errorDescription();
        else if constexpr (std::is_same_v<E, TransferError>)
          return error.description;
        else if constexpr (std::is_same_v<E, VantrelLocalSealedCredentialAuthenticationError> ||
                           std::is_same_v<E, VantrelSessionCryptoError>)
          return error.description();
        else
          return error.what();
      },
      error_);
}

}  // namespace vantrel
