#pragma once
// The controller's HTTP client of the three authorization routes. Every
// proof travels inside the bodies; the transport sends no credential header
// and judges no answer beyond its status and, for discovery, its decoding.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/DiscoveredHost.h"
#include "core/services/HttpTransport.h"

namespace vantrel {

// A refusal of the protocol, or a failure of the request itself passed on
// unchanged (no route, refused, time-out, cancellation).
class LocalAuthorizationTransportError {
 public:
  LocalAuthorizationTransportError(VantrelLocalAuthorizationError error) : error_(error) {}  // NOLINT
  LocalAuthorizationTransportError(TransferError error) : error_(std::move(error)) {}        // NOLINT

  const VantrelLocalAuthorizationError* authorizationError() const {
    return std::get_if<VantrelLocalAuthorizationError>(&error_);
  }
  const TransferError* transferError() const { return std::get_if<TransferError>(&error_); }
  bool is(VantrelLocalAuthorizationError error) const {
    auto* own = authorizationError();
    return own != nullptr && *own == error;
  }
  friend bool operator==(const LocalAuthorizationTransportError&, const LocalAuthorizationTransportError&) = default;

 private:
  std::variant<VantrelLocalAuthorizationError, TransferError> error_;
};

template <class T>
using LocalAuthorizationTransportResult = Result<T, LocalAuthorizationTransportError>;

// What the controller actor and the session backend call.
class VantrelLocalAuthorizationTransport {
 public:
  virtual ~VantrelLocalAuthorizationTransport() = default;
  virtual asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> discover(std::string baseURL) = 0;
  virtual asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>> exchange(
      VantrelEstablishmentMessage message, std::string baseURL) = 0;
  virtual asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>> attempt(
      VantrelAuthorizationAttempt attempt, std::string baseURL) = 0;
};

// Over an HttpTransport (shared, not owned), with a 60 s time-out.
class LocalAuthorizationV2HTTPTransport final : public VantrelLocalAuthorizationTransport {
 public:
  explicit LocalAuthorizationV2HTTPTransport(HttpTransport& session) : session_(&session) {}

  asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> discover(std::string baseURL) override;
  asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>> exchange(
      VantrelEstablishmentMessage message, std::string baseURL) override;
  asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>> attempt(
      VantrelAuthorizationAttempt attempt, std::string baseURL) override;

 private:
  HttpTransport* session_;
};

}  // namespace vantrel
