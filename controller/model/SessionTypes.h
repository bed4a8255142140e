#pragma once
// The records of the controller's sessions: the control route every
// host-bound operation resolves, the identities of lost-session recovery,
// the local unlock the user passes before controlling a host, the handle of
// a cancellable model task.
//
// Only async code includes this header (it pulls in asio's coroutine types).

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "controller/routes/TrustedDeviceVerifier.h"
#include "core/api/APIClient.h"
#include "core/model/Devices.h"
#include "core/realtime/ConnectionPolicy.h"

namespace vantrel {

enum class ControlRouteKind { localNetwork, privateRoute, coordinator };
// "Local", "Private Route" or "Coordinator Disabled".
std::string_view label(ControlRouteKind kind);

struct ControlRoute {
  VantrelAPIClient api;
  std::string controllerToken;
  ControlRouteKind kind = ControlRouteKind::localNetwork;
  std::optional<VerifiedPrivateMeshRoute> verifiedPrivateMeshRoute;
};

// Drops the session in hand without telling the host; the sessions part
// implements it.
class SessionTeardown {
 public:
  virtual ~SessionTeardown() = default;
  virtual void tearDownActiveSession() = 0;
};

// The route a session is opened and its commands sent over, kept by the
// route choice.
class SessionRoute {
 public:
  virtual ~SessionRoute() = default;
  virtual ModelResult<ControlRoute> controlRoute() = 0;
  // The session could not be opened: an unreachable Private Mesh route tries
  // the same host on the local network; otherwise the failure is reported.
  virtual asio::awaitable<bool> runLocalNetworkFallback(ModelError error, Device device) = 0;
};

// The route a lost session ran on: a local Mac (device id, base URL) or a
// saved route (device id, base URL, route kind's raw value).
struct LostLocalSessionRouteIdentity {
  enum class Kind { localNetwork, privateRoute };
  Kind kind = Kind::localNetwork;
  std::string deviceId;
  std::string baseURL;
  std::string routeKind;  // privateRoute only
  friend bool operator==(const LostLocalSessionRouteIdentity&, const LostLocalSessionRouteIdentity&) = default;
};

struct LostLocalSessionFailureContext {
  std::string sessionId;
  std::string deviceId;
  LostLocalSessionRouteIdentity routeIdentity;
};

struct LostLocalSessionRecoveryContext {
  std::uint64_t generation = 0;
  std::string deviceId;
  LostLocalSessionRouteIdentity routeIdentity;
};

// The host and key a version 2 set-up is verifying right now.
using LocalAuthorizationV2VerificationTarget = LocalAuthorizationHostKey;

struct VantrelManualTransportSelection {
  VantrelVideoTransportMode mode = VantrelVideoTransportMode::auto_;
  std::string selectedAt;
  friend bool operator==(const VantrelManualTransportSelection&, const VantrelManualTransportSelection&) = default;
};

// The user's unlock of this controller before it controls a host. Linux has
// no system owner-authentication prompt to call on; an implementation that
// has none set up says so, and the controller then passes without asking.
class LocalUnlock {
 public:
  enum class Outcome { passed, refused, cancelled };
  virtual ~LocalUnlock() = default;
  // Whether an unlock can be asked for at all (something is set up).
  virtual bool canEvaluate() = 0;
  // Asks the user with `reason`; resumes on the caller's executor.
  virtual asio::awaitable<Outcome> evaluate(std::string reason) = 0;
};

// Nothing set up: every unlock passes without a prompt.
class NoLocalUnlock final : public LocalUnlock {
 public:
  bool canEvaluate() override { return false; }
  asio::awaitable<Outcome> evaluate(std::string) override { co_return Outcome::passed; }
};

// A task of the model that another operation can cancel: the coroutine sees
// the cancellation at its next wait (a sleep ends early) and through
// isCancelled(). Touched only on the main actor.
class ModelTask {
 public:
  ModelTask() : signal_(std::make_shared<asio::cancellation_signal>()) {}
  bool isCancelled() const { return cancelled_; }
  bool isFinished() const { return finished_; }
  void cancel() {
    if (cancelled_ || finished_) return;
    cancelled_ = true;
    signal_->emit(asio::cancellation_type::terminal);
  }
  void markFinished() { finished_ = true; }
  const std::shared_ptr<asio::cancellation_signal>& signal() const { return signal_; }

 private:
  std::shared_ptr<asio::cancellation_signal> signal_;
  bool cancelled_ = false;
  bool finished_ = false;
};

// The screen preview as the sessions start and end it; the screen preview
// implements it.
class SessionPreview {
 public:
  virtual ~SessionPreview() = default;
  // Starts the loop unless it runs; `immediately` also polls once at once.
  virtual void startScreenPreview(bool immediately) = 0;
  // The last frame is dropped while a lost session is recovered.
  virtual void dropLatestScreenFrame() = 0;
  // The session is over: the preview stops and its frame goes.
  virtual void endScreenPreview() = 0;
};

// The session as the screen preview keeps it going; the sessions part
// implements it.
class PreviewSession : public SessionTeardown {
 public:
  // The local or saved route in use, which can recover a lost session;
  // absent: neither is selected.
  virtual std::optional<LostLocalSessionRouteIdentity> lostSessionRouteIdentity() const = 0;
  // The host no longer knows the session: ask it for a new one.
  virtual void recoverLostSession(const LostLocalSessionFailureContext& context) = 0;
  // The host reports the session over.
  virtual void applyEndedSession(const RemoteSession& session) = 0;
  virtual asio::awaitable<bool> requireLocalUnlock(std::string reason) = 0;
  // A new session with `device` over `route`, waited for until accepted.
  virtual asio::awaitable<ModelResult<bool>> reopenSession(ControlRoute route, Device device) = 0;
};

}  // namespace vantrel
