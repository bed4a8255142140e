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

// ---- waits ----

asio::awaitable<bool> VantrelAppModel::wait(std::chrono::steady_clock::duration delay) { return sleep(delay); }

// ---- routes ----

ModelResult<ControlRoute> VantrelAppModel::controlRoute() { return routeChoice_.controlRoute(); }

// ---- session start ----

asio::awaitable<bool> VantrelAppModel::ensureActiveSession() {
  auto self = shared_from_this();
  co_return co_await sessions_.ensureActiveSession();
}

void VantrelAppModel::chooseVideoTransport(std::optional<VantrelVideoTransportMode> switched) {
  stream_.videoTransportMode.set(switched ? *switched : storedVideoTransportMode());
}

asio::awaitable<void> VantrelAppModel::connect(Device device) {
  auto self = shared_from_this();
  co_await routeChoice_.connect(std::move(device));
}

asio::awaitable<ModelStatus> VantrelAppModel::prepareSelectedLocalMacAuthorization() {
  auto self = shared_from_this();
  const auto local = selectedLocalMac.peek();
  if (!local) co_return ModelStatus{};
  auto prepared = co_await prepareLocalAuthorizationV2(*local);
  if (!prepared) co_return Unexpected{prepared.error()};
  selectedLocalMac.set(*prepared);
  selectedDevice.set(prepared->device);
  co_return ModelStatus{};
}

asio::awaitable<bool> VantrelAppModel::requireLocalUnlock(std::string reason) {
  auto self = shared_from_this();
  co_return co_await sessions_.requireLocalUnlock(std::move(reason));
}

std::vector<std::string> VantrelAppModel::hostPermissionSummary(const Device& device) {
  std::vector<std::string> none;
  if (asciiLowercased(trimmedString(device.platform)).find("mac") == std::string::npos) return none;
  std::vector<std::string> names;
  for (const auto& name : capabilityStringList("missingHostPermissions", device.capabilities)) {
    std::string clean = trimmedString(name);
    if (clean.empty() || std::find(names.begin(), names.end(), clean) != names.end()) continue;
    names.push_back(std::move(clean));
  }
  if (!names.empty()) return sortedHostPermissionNames(std::move(names));
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = device.capabilities.find(key);
    if (it == device.capabilities.end()) return std::nullopt;
    return it->second.asBool();
  };
  const auto capture = flag("screenCapture");
  const auto accessibility = flag("accessibility");
  const auto control = flag("screenControl");
  auto network = flag("localNetwork");
  if (!network) network = flag("localNetworkConfigured");
  if (control != std::optional<bool>(false) && capture != std::optional<bool>(false) &&
      accessibility != std::optional<bool>(false) && network != std::optional<bool>(false)) {
    return none;
  }
  if (capture == std::optional<bool>(false)) names.push_back("Screen Recording");
  if (accessibility == std::optional<bool>(false)) names.push_back("Accessibility");
  if (network == std::optional<bool>(false)) names.push_back("Local Network");
  if (names.empty() && control == std::optional<bool>(false)) names.push_back("Screen Recording and Accessibility");
  return names;
}

std::optional<std::string> VantrelAppModel::hostPermissionReadinessMessage(const Device& device) const {
  const auto names = hostPermissionSummary(device);
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
  return device.name + " is not ready for remote control. On " + device.name +
         ", open Vantrel Mac Agent > Open Host Diagnostics, use the permission buttons for " + joined +
         ", then allow those permissions in System Settings. After changing Screen Recording, choose Quit Vantrel "
         "from the Mac's menu bar item and reopen the app.";
}

// ---- quality ----

asio::awaitable<void> VantrelAppModel::applyVideoQualityToLiveSession() {
  auto self = shared_from_this();
  auto route = controlRoute();
  if (!route) {
    if (!isCancellationError(route.error())) lastMessage.set(route.error().localizedDescription());
    co_return;
  }
  const auto session = sessions_.activeSession.peek();
  const auto device = selectedDevice.peek();
  if (!session || session->status != sessionStatus::kActive || !device || session->deviceId != device->id) co_return;
  const VideoQuality quality = stream_.videoQuality.peek();
  JSONObject payload{{"quality", JSONValue::string(std::string(rawValue(quality)))},
                     {"label", JSONValue::string(std::string(title(quality)))},
                     {"nativeSpeedMode", JSONValue::boolean(stream_.nativeSpeedModeEnabled.peek())}};
  if (auto height = maxHeight(quality)) payload["maxHeight"] = JSONValue::number(*height);
  if (quality == VideoQuality::native) {
    const std::int64_t fps =
        stream_.nativeSourceTargetFramesPerSecondOverride.value_or(stream_.nativeSpeedModeEnabled.peek() ? 45 : 60);
    payload["targetFramesPerSecond"] = JSONValue::number(static_cast<double>(fps));
  }
  auto sent = co_await route->api.sendControllerSignal(route->controllerToken, session->id,
                                                       std::string(signalType::kQuality), std::move(payload));
  if (sent) {
    lastMessage.set(qualityStatusText(quality));
  } else if (ModelError error(sent.error()); !isCancellationError(error)) {
    lastMessage.set(error.localizedDescription());
  }
}

// ---- what a session asks for and what follows its acceptance ----

void VantrelAppModel::keepTypedLocalPairingCode() {
  if (const auto local = selectedLocalMac.peek()) rememberLegacyLocalPairingCode(*local);
}

asio::awaitable<void> VantrelAppModel::beginLiveSession() {
  co_await applyVideoQualityToLiveSession();
  preview_.startScreenPreview(true);
}

void VantrelAppModel::rememberLegacyLocalPairingCode(const LocalNetworkMac& mac) {
  auto path = localAuthorizationV2Path(mac);
  if (path.kind() != VantrelLocalAuthorizationV2Path::Kind::legacy) return;
  const auto& draft = localPairingCodeEntryDraft.peek();
  const std::string code = draft && draft->deviceId == mac.device.id ? trimmedString(draft->code) : std::string();
  if (isLocalPairingCodeText(code)) storeLocalPairingCode(code, mac);
}

}  // namespace vantrel
