// The control route, the tokens a host is reached with, and the session's
// start, request, confirmation and quality signal.
#include <asio/this_coro.hpp>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/routes/Ordering.h"
#include "core/localauth/Establishment.h"
#include "core/localauth/SealedLocalCredentials.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/URL.h"

namespace vantrel {
bool isLocalV2FenceFree(VantrelLocalAuthorizationV2FenceState state, ModelError* error) {
  switch (state) {
    case VantrelLocalAuthorizationV2FenceState::none: return true;
    case VantrelLocalAuthorizationV2FenceState::identityMismatch:
      *error = ModelError(VantrelLocalAuthorizationError::pairingRequired);
      return false;
    case VantrelLocalAuthorizationV2FenceState::match:
    case VantrelLocalAuthorizationV2FenceState::unavailable:
      *error = ModelError(VantrelLocalAuthorizationError::updateRequired);
      return false;
  }
  return false;
}

std::string_view label(ControlRouteKind kind) {
  switch (kind) {
    case ControlRouteKind::localNetwork: return "Local";
    case ControlRouteKind::privateRoute: return "Private Route";
    case ControlRouteKind::coordinator: return "Coordinator Disabled";
  }
  return {};
}

// ---- routes ----

ModelResult<ControlRoute> VantrelAppModel::controlRoute() { return routeChoice_.controlRoute(); }

// ---- session start ----

asio::awaitable<bool> VantrelAppModel::ensureActiveSession() {
  auto self = shared_from_this();
  co_return co_await sessions_.ensureActiveSession();
}

asio::awaitable<void> VantrelAppModel::connect(Device device) {
  auto self = shared_from_this();
  co_await routeChoice_.connect(std::move(device));
}

asio::awaitable<ModelStatus> VantrelAppModel::prepareSelectedLocalMacAuthorization() {
  auto self = shared_from_this();
  co_return co_await access_.prepareSelectedLocalMacAuthorization();
}

asio::awaitable<bool> VantrelAppModel::requireLocalUnlock(std::string reason) {
  auto self = shared_from_this();
  co_return co_await sessions_.requireLocalUnlock(std::move(reason));
}

// ---- quality ----

asio::awaitable<void> VantrelAppModel::applyVideoQualityToLiveSession() {
  auto self = shared_from_this();
  co_await stream_.applyVideoQualityToLiveSession();
}

}  // namespace vantrel
