#pragma once
// The three routes of the local authorization server: discovery (who this
// host is and a fresh enrollment ceremony), exchange (enrollment and session
// open) and attempt (one sealed operation of an open session). The work is
// the host actor's; the router checks the request's form, runs commands of
// authorized attempts through the command executor on the main actor and
// turns every outcome into one reply. It keeps no state between requests.
//
// Include only from async code (pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "agent/localauth/LocalAuthorizationV2HTTPParser.h"
#include "agent/localauth/LocalAuthorizationV2HTTPResponse.h"
#include "core/localauth/AuthorizationEnvelopes.h"
#include "core/localauth/LocalAuthorizationV2.h"

namespace vantrel {

class HostCommandExecutor;
class IoRuntime;
class MainExecutor;
class VantrelLocalAuthorizationHost;

class LocalAuthorizationV2HTTPRouter : public std::enable_shared_from_this<LocalAuthorizationV2HTTPRouter> {
 public:
  // Runs one command of an authorized attempt; never fails.
  using ExecuteAuthorizedCommand = std::function<asio::awaitable<VantrelAuthorizedCommandResult>(
      VantrelAuthorizedCommand command, VantrelAuthorizedContext context)>;

  static constexpr std::size_t kMaximumCommandBytes = 65'536;

  LocalAuthorizationV2HTTPRouter(std::shared_ptr<VantrelLocalAuthorizationHost> host,
                                 std::function<std::uint16_t()> listenerPort,
                                 ExecuteAuthorizedCommand executeAuthorizedCommand);

  // Never throws: every error becomes a response. The router must be owned
  // by a shared_ptr; the route keeps it alive while it runs.
  asio::awaitable<LocalAuthorizationV2HTTPResponse> route(LocalAuthorizationV2HTTPRequest request) const;

  // "http://<Host header's host>:<listener port>", absent without a usable Host.
  static std::optional<std::string> discoveryURL(const LocalAuthorizationV2HTTPRequest& request, std::uint16_t port);
  // Content type exactly "application/octet-stream" and a body of 1 to `limit` bytes.
  static bool requireOctetStreamBody(const LocalAuthorizationV2HTTPRequest& request, std::size_t limit);

  // The host actor's work for one opened attempt: an end gets an empty
  // endResult, a command runs and its result is sealed as commandResult;
  // every other operation fails.
  asio::awaitable<LocalAuthorizationResult<VantrelAuthorizationReply>> performAuthorizedOperation(
      VantrelAuthorizedContext context) const;

 private:
  std::shared_ptr<VantrelLocalAuthorizationHost> host_;
  std::function<std::uint16_t()> listenerPort_;
  ExecuteAuthorizedCommand executeAuthorizedCommand_;
};

// Runs an authorized command through the executor on the main actor.
LocalAuthorizationV2HTTPRouter::ExecuteAuthorizedCommand mainActorAuthorizedCommandRunner(
    MainExecutor& main, HostCommandExecutor& executor);

// The server as the local control plane runs it: a port box, the router over
// `host` with commands run by `executor` on the main actor, and a listener
// (the port of `options`, else VANTREL_LOCAL_AUTHORIZATION_PORT, else 57952).
// On the main actor; `main`,
// `runtime` and `executor` must outlive the listener.
std::unique_ptr<LocalAuthorizationV2HTTPListener> makeLocalAuthorizationV2HTTPListener(
    std::shared_ptr<VantrelLocalAuthorizationHost> host, HostCommandExecutor& executor, MainExecutor& main,
    IoRuntime& runtime, LocalAuthorizationV2HTTPListenerOptions options = {});

}  // namespace vantrel
