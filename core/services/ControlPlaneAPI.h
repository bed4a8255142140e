#pragma once
// The control-plane operations that carry session, signal, transport, command
// and screen-frame records. The hosted API client implements them over HTTP;
// tests implement them with in-memory fakes. The hosted control plane and a
// host's local API serve the same paths, so one interface covers both.
//
// Every operation takes the bearer token first and its arguments by value:
// they must outlive the first suspension. It fails with a ControlPlaneError:
// the client's own VantrelAPIError, or a transfer or JSON error passed on as
// it is. Nothing is retried here.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Commands.h"
#include "core/model/Sessions.h"
#include "core/realtime/JSONValue.h"
#include "core/services/APIError.h"
#include "core/util/Result.h"

namespace vantrel {

template <class T>
using ControlPlaneResult = asio::awaitable<Result<T, ControlPlaneError>>;

// The controller's half of a session.
class ControllerControlPlaneAPI {
 public:
  virtual ~ControllerControlPlaneAPI() = default;

  // POST /v1/controllers/sessions; the reply's session.
  virtual ControlPlaneResult<RemoteSession> createSession(std::string token, CreateSessionPayload payload) = 0;
  // GET /v1/controllers/sessions/{id}; the reply's session.
  virtual ControlPlaneResult<RemoteSession> controllerSession(std::string token, std::string sessionId) = 0;
  // POST /v1/controllers/sessions/{id}/end; the body is sent even without a reason.
  virtual ControlPlaneResult<RemoteSession> endControllerSession(std::string token, std::string sessionId,
                                                                 std::optional<std::string> reason) = 0;
  // GET /v1/controllers/sessions/{id}/transport.
  virtual ControlPlaneResult<TransportConfigResponse> controllerSessionTransport(std::string token,
                                                                                 std::string sessionId) = 0;
  // GET /v1/controllers/sessions/{id}/signals?after=&limit=; the page's signals in reply order.
  virtual ControlPlaneResult<std::vector<VantrelSignal>> controllerSignals(std::string token, std::string sessionId,
                                                                           std::int64_t after) = 0;
  // POST /v1/controllers/sessions/{id}/signals; the stored signal.
  virtual ControlPlaneResult<VantrelSignal> sendControllerSignal(std::string token, std::string sessionId,
                                                                 std::string type, JSONObject payload) = 0;
  // POST /v1/controllers/sessions/{id}/commands; the stored command.
  virtual ControlPlaneResult<RemoteCommand> enqueueCommand(std::string token, std::string sessionId,
                                                           EnqueueCommandPayload payload) = 0;
  // GET /v1/controllers/commands/{id}; one read, no waiting.
  virtual ControlPlaneResult<RemoteCommand> controllerCommand(std::string token, std::string commandId) = 0;
  // GET /v1/controllers/sessions/{id}/screen/latest; the frame stays sealed.
  virtual ControlPlaneResult<ScreenFrame> latestScreenFrame(std::string token, std::string sessionId) = 0;
};

// The host agent's half of a session.
class AgentControlPlaneAPI {
 public:
  virtual ~AgentControlPlaneAPI() = default;

  // GET /v1/agent/sessions/pending.
  virtual ControlPlaneResult<SessionsResponse> pendingAgentSessions(std::string token) = 0;
  // GET /v1/agent/sessions/active.
  virtual ControlPlaneResult<SessionsResponse> activeAgentSessions(std::string token) = 0;
  // GET /v1/agent/sessions/{id}/transport.
  virtual ControlPlaneResult<TransportConfigResponse> agentSessionTransport(std::string token,
                                                                            std::string sessionId) = 0;
  // POST /v1/agent/sessions/{id}/accept with the metadata unchanged.
  virtual ControlPlaneResult<SessionResponse> acceptAgentSession(std::string token, std::string sessionId,
                                                                 JSONObject metadata) = 0;
  // POST /v1/agent/sessions/{id}/end; the body is sent even without a reason.
  virtual ControlPlaneResult<SessionResponse> endAgentSession(std::string token, std::string sessionId,
                                                              std::optional<std::string> reason) = 0;
  // GET /v1/agent/sessions/{id}/signals?after=&limit=; the page's signals in reply order.
  virtual ControlPlaneResult<std::vector<VantrelSignal>> agentSignals(std::string token, std::string sessionId,
                                                                      std::int64_t after) = 0;
  // POST /v1/agent/sessions/{id}/signals; the stored signal.
  virtual ControlPlaneResult<VantrelSignal> sendAgentSignal(std::string token, std::string sessionId, std::string type,
                                                            JSONObject payload) = 0;
  // GET /v1/agent/commands?limit=.
  virtual ControlPlaneResult<CommandsResponse> agentCommands(std::string token, std::int64_t limit) = 0;
  // POST /v1/agent/commands/{id}/complete with the result unchanged.
  virtual ControlPlaneResult<CommandResponse> completeCommand(std::string token, std::string commandId,
                                                              std::string status, JSONObject result) = 0;
  // POST /v1/agent/sessions/{id}/screen-frames.
  virtual ControlPlaneResult<ScreenFrameResponse> uploadScreenFrame(std::string token, std::string sessionId,
                                                                    ScreenFramePayload payload) = 0;
};

// Both halves, as the API client offers them.
class ControlPlaneAPI : public ControllerControlPlaneAPI, public AgentControlPlaneAPI {};

}  // namespace vantrel
