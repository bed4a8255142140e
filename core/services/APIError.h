#pragma once
// Errors of the control-plane API client.
//
// VantrelAPIError covers only what the client itself decides (URL, HTTP
// status, size, request identity). Transfer failures and the JSON coder's
// errors are passed on as they are, so an operation fails with a
// ControlPlaneError that holds exactly one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/identity/CryptoError.h"
#include "core/identity/LocalCredentialError.h"
#include "core/json/Json.h"

namespace vantrel {

class VantrelAPIError {
 public:
  enum class Kind { httpStatus, responseTooLarge, invalidURL, invalidResponse, missingControllerRequestIdentity };

  // `message` is the whole reply body as UTF-8 text, empty when it is not UTF-8.
  static VantrelAPIError httpStatus(int statusCode, std::string message);
  static VantrelAPIError responseTooLarge(std::int64_t limitBytes);
  static VantrelAPIError invalidURL();
  static VantrelAPIError invalidResponse();
  static VantrelAPIError missingControllerRequestIdentity();

  Kind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }           // httpStatus only
  const std::string& message() const { return message_; }  // httpStatus only
  std::int64_t limitBytes() const { return limitBytes_; }  // responseTooLarge only

  // The user-facing text.
  std::string errorDescription() const;
  // The server's own "error" text of an httpStatus reply body, when it has a
  // non-empty one.
  std::optional<std::string> serverMessage() const;
  // The fixed text for an HTTP status code.
  static std::string statusMessage(int statusCode);

  friend bool operator==(const VantrelAPIError&, const VantrelAPIError&) = default;

 private:
  explicit VantrelAPIError(Kind kind) : kind_(kind) {}
  Kind kind_;
  int statusCode_ = 0;
  std::string message_;
  std::int64_t limitBytes_ = 0;
};

// A failure of the transfer itself, passed on as the HTTP stack reports it.
struct TransferError {
  enum class Kind {
    other,
    unsupportedURL,    // not http or https, or not a URL the stack can send
    cannotConnect,     // refused, unreachable, name not resolved
    timedOut,          // no progress within the idle limit
    connectionLost,    // the peer closed or reset mid-transfer
    secureConnection,  // TLS handshake or certificate verification failed
    tooLarge,          // the reply passed the caller's byte bound
    cancelled,         // the caller cancelled
  };
  std::string description;
  Kind kind = Kind::other;
  friend bool operator==(const TransferError&, const TransferError&) = default;
};

class ControlPlaneError {
 public:
  ControlPlaneError(VantrelAPIError error) : error_(std::move(error)) {}      // NOLINT
  ControlPlaneError(TransferError error) : error_(std::move(error)) {}        // NOLINT
  ControlPlaneError(json::DecodingError error) : error_(std::move(error)) {}  // NOLINT
  ControlPlaneError(json::EncodingError error) : error_(std::move(error)) {}  // NOLINT
  // Signing a request with a local credential: a malformed nonce, or the
  // identity key's signing failed.
  ControlPlaneError(VantrelLocalSealedCredentialAuthenticationError error) : error_(error) {}  // NOLINT
  ControlPlaneError(VantrelSessionCryptoError error) : error_(error) {}                        // NOLINT

  const VantrelAPIError* apiError() const { return std::get_if<VantrelAPIError>(&error_); }
  const TransferError* transferError() const { return std::get_if<TransferError>(&error_); }
  const json::DecodingError* decodingError() const { return std::get_if<json::DecodingError>(&error_); }
  const json::EncodingError* encodingError() const { return std::get_if<json::EncodingError>(&error_); }
  const VantrelLocalSealedCredentialAuthenticationError* credentialError() const {
    return std::get_if<VantrelLocalSealedCredentialAuthenticationError>(&error_);
  }
  const VantrelSessionCryptoError* cryptoError() const { return std::get_if<VantrelSessionCryptoError>(&error_); }

  std::string description() const;

 private:
  std::variant<VantrelAPIError, TransferError, json::DecodingError, json::EncodingError,
               VantrelLocalSealedCredentialAuthenticationError, VantrelSessionCryptoError>
      error_;
};

}  // namespace vantrel
