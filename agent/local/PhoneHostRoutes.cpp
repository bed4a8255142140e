#include "agent/local/PhoneHostRoutes.h"

#include <array>
#include <cmath>
#include <string>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/LocalRouteFailures.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/encoding/Base64.h"
#include "core/identity/UUID.h"
#include "core/model/LocalControlPlane.h"
#include "core/util/ISO8601.h"
#include "platform/phone/PhoneMirroring.h"

namespace vantrel {

namespace {

using WallTime = Clock::WallTime;

constexpr std::string_view kFramesPath = "/v1/controllers/phone-host/frames";
constexpr std::string_view kJPEG = "jpeg";
constexpr std::string_view kMacPlatform = "macos";

double secondsBetween(WallTime earlier, WallTime later) {
  return std::chrono::duration<double>(later - earlier).count();
}

struct OpenMirroringReply {
  bool opened = false;

  void toJSON(const json::ObjectWriter& w) const {
    w.put("opened", opened);
    w.put("capability", std::string(phoneHostText::kMirroringCapability));
  }
};

asio::awaitable<LocalControllerAuth> authorize(PhoneHostServices& services, const LocalHTTPRequest& request) {
  co_return valueOrThrow(co_await services.authorizeController(request));
}

void recordEvent(PhoneHostServices& services, const LocalControllerAuth& auth, std::string_view method,
                 std::string_view path, std::string_view outcome, std::string detail) {
  services.auditStore().record(auth.remoteAddress, auth.routeName, method, path, outcome, std::move(detail),
                               localControllerId(auth.publicKey));
}

PhoneHostSnapshot baseSnapshot(PhoneHostServices& services, PhoneBroadcastState state, WallTime now) {
  PhoneHostSnapshot snapshot;
  snapshot.state = state;
  snapshot.encryption = std::string(VantrelSessionCrypto::algorithm);
  snapshot.capabilities = phoneViewerCapabilities(services.phoneHostModeEnabled());
  snapshot.updatedAt = VantrelISO8601::format(now);
  return snapshot;
}

PhoneHostSnapshot defaultSnapshot(PhoneHostServices& services, WallTime now) {
  PhoneHostSnapshot snapshot = baseSnapshot(services, PhoneBroadcastState::ready, now);
  if (services.isListening()) snapshot.routeName = std::string(localControlPlane::kRouteLocalNetwork);
  snapshot.activeViewerCount = services.state().latestFrame() ? 1 : 0;
  snapshot.streamHealth = PhoneHostStreamHealth::waiting;
  snapshot.statusMessage = std::string(phoneHostText::kReadyMessage);
  return snapshot;
}

// Start and stop: everything about the previous stream goes.
LocalRouteReply resetStream(PhoneHostServices& services, const LocalHTTPRequest& request,
                            const LocalControllerAuth& auth, bool starting) {
  const WallTime now = services.clock().wallNow();
  PhoneHostSnapshot snapshot = baseSnapshot(
      services, starting ? PhoneBroadcastState::waitingForReplayKitConsent : PhoneBroadcastState::stopped, now);
  snapshot.routeName = auth.routeName;
  if (starting) {
    snapshot.activeViewerCount = 1;
    snapshot.streamHealth = PhoneHostStreamHealth::waiting;
    snapshot.statusMessage = std::string(phoneHostText::kStartRequestedMessage);
  }
  services.state().reset(std::move(snapshot));
  if (starting) {
    recordEvent(services, auth, request.method, request.path, phoneHostText::kStartRequested,
                std::string(phoneHostText::kStartRequestedDetail));
  } else {
    recordEvent(services, auth, request.method, request.path, phoneHostText::kStopped,
                std::string(phoneHostText::kStoppedDetail));
  }
  return LocalRouteReply::of(200, PhoneHostSnapshotResponse{currentPhoneHostSnapshot(services)});
}

}  // namespace

// ---- state ----

void PhoneHostState::reset(PhoneHostSnapshot snapshot) {
  latestFrame_.reset();
  arrivals_.clear();
  auditedStream_.reset();
  latestSnapshot_ = std::move(snapshot);
}

void PhoneHostState::recordFrameArrival(WallTime now, std::int64_t bytes) {
  arrivals_.push_back({now, bytes});
  while (!arrivals_.empty() && (now - arrivals_.front().at > kHistoryWindow || arrivals_.size() > kMaxHistoryEntries))
    arrivals_.pop_front();
}

std::optional<double> PhoneHostState::framesPerSecond(WallTime now) const {
  std::optional<WallTime> first;
  WallTime last{};
  std::size_t count = 0;
  for (const Arrival& arrival : arrivals_) {
    if (now - arrival.at > kFrameRateWindow) continue;
    if (!first) first = arrival.at;
    last = arrival.at;
    ++count;
  }
  if (count < 2) return std::nullopt;
  return static_cast<double>(count - 1) / std::max(secondsBetween(*first, last), 0.001);
}

std::optional<double> PhoneHostState::bitrateKbps(WallTime now) const {
  std::optional<WallTime> first;
  WallTime last{};
  std::size_t count = 0;
  double bits = 0;
  for (const Arrival& arrival : arrivals_) {
    if (now - arrival.at > kHistoryWindow) continue;
    if (!first) first = arrival.at;
    last = arrival.at;
    bits += static_cast<double>(arrival.bytes) * 8;
    ++count;
  }
  if (count < 2) return std::nullopt;
  return bits / std::max(secondsBetween(*first, last), 0.001) / 1000;
}

bool PhoneHostState::beginsAuditedStream(std::string_view streamId, std::string_view controllerId) {
  if (auditedStream_ && auditedStream_->first == streamId && auditedStream_->second == controllerId) return false;
  auditedStream_.emplace(std::string(streamId), std::string(controllerId));
  return true;
}

// ---- figures and health ----

std::optional<std::int64_t> phoneFrameLatencyMilliseconds(std::string_view capturedAt, WallTime now) {
  auto captured = VantrelISO8601::parse(capturedAt);
  if (!captured) return std::nullopt;
  double milliseconds = std::chrono::duration<double, std::milli>(now - *captured).count();
  if (milliseconds < 0) return 0;
  return static_cast<std::int64_t>(milliseconds);
}

PhoneStreamHealth phoneStreamHealth(PhoneBroadcastState state, const std::optional<PhoneHostFrameInfo>& frame,
                                    WallTime now) {
  using Health = PhoneHostStreamHealth;
  switch (state) {
    case PhoneBroadcastState::failed: return {Health::failed, std::string(phoneHostText::kFailedMessage), {}};
    case PhoneBroadcastState::stopped: return {Health::stopped, std::string(phoneHostText::kStoppedMessage), {}};
    case PhoneBroadcastState::waitingForReplayKitConsent:
      return {Health::waiting, std::string(phoneHostText::kStartRequestedMessage), {}};
    default: break;
  }
  if (!frame) return {Health::waiting, std::string(phoneHostText::kWaitingForFirstFrameMessage), {}};
  std::optional<WallTime> received = frame->receivedAt ? VantrelISO8601::parse(*frame->receivedAt) : std::nullopt;
  if (!received) return {Health::live, std::string(phoneHostText::kReceivingMessage), {}};
  const double age = std::max(secondsBetween(*received, now), 0.0);
  if (age > 5.0) {
    std::string message = "No iPhone frames received for " + std::to_string(static_cast<std::int64_t>(age)) +
                          " seconds. Check that Screen Broadcast is still running.";
    return {Health::stale, std::move(message), age};
  }
  if (age > 2.0 || (frame->framesPerSecond && *frame->framesPerSecond < 4.0))
    return {Health::slow, std::string(phoneHostText::kSlowMessage), age};
  return {Health::live, std::string(phoneHostText::kLiveMessage), age};
}

PhoneHostSnapshot refreshedPhoneHostSnapshot(PhoneHostSnapshot snapshot, WallTime now) {
  PhoneStreamHealth health = phoneStreamHealth(snapshot.state, snapshot.latestFrame, now);
  if (health.health == PhoneHostStreamHealth::stale || health.health == PhoneHostStreamHealth::stopped ||
      health.health == PhoneHostStreamHealth::failed)
    snapshot.activeViewerCount = 0;
  snapshot.streamHealth = health.health;
  snapshot.statusMessage = std::move(health.message);
  snapshot.secondsSinceLastFrame = health.secondsSinceLastFrame;
  snapshot.updatedAt = VantrelISO8601::format(now);
  return snapshot;
}

std::vector<PhoneViewerCapability> phoneViewerCapabilities(bool phoneHostModeEnabled) {
  if (!phoneHostModeEnabled) return {};
  return {PhoneViewerCapability::screenView, PhoneViewerCapability::localClipboard,
          PhoneViewerCapability::mediaTransfer, PhoneViewerCapability::appleIPhoneMirroring,
          PhoneViewerCapability::inAppControls};
}

bool launchIPhoneMirroringApp(PhoneMirroringApp& app) {
  for (std::string_view location : kIPhoneMirroringAppLocations) {
    std::string path(location);
    if (app.exists(path)) return app.open(path);
  }
  return false;
}

// ---- the plane's side ----

PhoneHostSnapshot currentPhoneHostSnapshot(PhoneHostServices& services) {
  const WallTime now = services.clock().wallNow();
  const auto& stored = services.state().latestSnapshot();
  if (!stored) return defaultSnapshot(services, now);
  return refreshedPhoneHostSnapshot(*stored, now);
}

OpenedPhoneFrame openPhoneFrame(const PhoneHostFrameUploadPayload& upload,
                                const std::optional<DeviceIdentity>& identity) {
  if (auto refusal = phoneHostFrameRefusal(upload)) throw LocalHTTPError::badRequest(std::string(*refusal));
  auto sealed = dataFromBase64(upload.imageBase64);
  if (!sealed) throw LocalHTTPError::badRequest(std::string(phoneHostText::kInvalidPhoneFramePayload));
  if (!identity) throw LocalHTTPError::internalServerError(std::string(phoneHostText::kDesktopIdentityUnavailable));
  auto image = VantrelSessionCrypto::openScreenFrame(*sealed, *identity, upload.senderPublicKey, upload.streamId);
  if (!image) throw LocalHTTPError::internalServerError(image.error().description());
  return OpenedPhoneFrame{base64EncodedString(*image), static_cast<std::int64_t>(image->size())};
}

PhoneHostFrameResponse acceptPhoneFrame(PhoneHostServices& services, const PhoneHostFrameUploadPayload& upload,
                                        const LocalControllerAuth& auth) {
  auto identity = services.cachedDeviceIdentity();
  OpenedPhoneFrame opened = openPhoneFrame(upload, identity);
  return storePhoneFrame(services, upload, std::move(opened), *identity, auth);
}

PhoneHostFrameResponse storePhoneFrame(PhoneHostServices& services, const PhoneHostFrameUploadPayload& upload,
                                       OpenedPhoneFrame opened, const DeviceIdentity& identity,
                                       const LocalControllerAuth& auth) {
  // Nothing is stored before the upload has passed every check.
  const WallTime now = services.clock().wallNow();
  const std::string receivedAt = VantrelISO8601::format(now);
  const std::int64_t byteLength = opened.byteLength;
  const std::string controllerId = localControllerId(auth.publicKey);

  ScreenFrame frame;
  frame.id = std::string(phoneHostText::kFrameIdPrefix) + randomUUIDString();
  frame.sessionId = upload.streamId;
  frame.deviceId = controllerId;
  frame.format = std::string(kJPEG);
  frame.contentFormat = std::string(kJPEG);
  frame.imageBase64 = std::move(opened.imageBase64);
  frame.width = upload.width;
  frame.height = upload.height;
  frame.displayWidth = upload.displayWidth;
  frame.displayHeight = upload.displayHeight;
  frame.byteLength = byteLength;
  frame.capturedAt = upload.capturedAt;
  frame.receivedAt = receivedAt;
  services.state().storeFrame(std::move(frame));
  services.state().recordFrameArrival(now, byteLength);

  PhoneHostFrameInfo info;
  info.frameId = upload.frameId;
  info.width = upload.width;
  info.height = upload.height;
  info.byteLength = byteLength;
  info.capturedAt = upload.capturedAt;
  info.receivedAt = receivedAt;
  info.framesPerSecond = services.state().framesPerSecond(now);
  info.bitrateKbps = services.state().bitrateKbps(now);
  info.latencyMilliseconds = phoneFrameLatencyMilliseconds(upload.capturedAt, now);
  info.qualityPreset = upload.qualityPreset;
  PhoneStreamHealth health = phoneStreamHealth(upload.broadcastState, info, now);

  const std::string hostPublicKey = identity.publicKeyBase64URL();
  TrustedDesktopDevice viewer;
  viewer.id = localDeviceId(hostPublicKey);
  viewer.name = services.hostName();
  viewer.platform = std::string(kMacPlatform);
  viewer.publicKey = hostPublicKey;
  viewer.routeName = auth.routeName;
  viewer.pairedAt = receivedAt;
  viewer.lastSeenAt = receivedAt;

  PhoneHostSnapshot snapshot = baseSnapshot(services, upload.broadcastState, now);
  snapshot.streamId = upload.streamId;
  snapshot.deviceName = upload.deviceName;
  snapshot.routeName = upload.routeName;
  snapshot.activeViewerCount = 1;
  snapshot.trustedViewers.push_back(std::move(viewer));
  snapshot.latestFrame = std::move(info);
  snapshot.streamHealth = health.health;
  snapshot.statusMessage = std::move(health.message);
  snapshot.secondsSinceLastFrame = 0.0;
  snapshot.qualityPreset = upload.qualityPreset;
  services.state().storeSnapshot(snapshot);

  if (services.state().beginsAuditedStream(upload.streamId, controllerId)) {
    recordEvent(services, auth, "POST", kFramesPath, phoneHostText::kFrameReceived,
                std::to_string(upload.width) + "x" + std::to_string(upload.height) + ", " + std::to_string(byteLength) +
                    " bytes");
  }
  return PhoneHostFrameResponse{true, std::move(snapshot)};
}

// ---- routes ----

asio::awaitable<LocalRouteReply> handlePhoneViewerOpenMirroring(PhoneHostServicesRef services,
                                                                const LocalHTTPRequest& request) {
  auto auth = co_await authorize(*services, request);
  const bool opened = launchIPhoneMirroringApp(services->mirroringApp());
  if (opened) {
    recordEvent(*services, auth, request.method, request.path, phoneHostText::kMirroringOpened,
                std::string(phoneHostText::kMirroringOpenedDetail));
  } else {
    recordEvent(*services, auth, request.method, request.path, phoneHostText::kMirroringUnavailable,
                std::string(phoneHostText::kMirroringUnavailableDetail));
  }
  co_return LocalRouteReply::of(200, OpenMirroringReply{opened});
}

asio::awaitable<LocalRouteReply> handlePhoneHostSnapshot(PhoneHostServicesRef services,
                                                         const LocalHTTPRequest& request) {
  (void)co_await authorize(*services, request);
  co_return LocalRouteReply::of(200, PhoneHostSnapshotResponse{currentPhoneHostSnapshot(*services)});
}

asio::awaitable<LocalRouteReply> handlePhoneHostStart(PhoneHostServicesRef services, const LocalHTTPRequest& request) {
  auto auth = co_await authorize(*services, request);
  co_return resetStream(*services, request, auth, true);
}

asio::awaitable<LocalRouteReply> handlePhoneHostFrames(PhoneHostServicesRef services, const LocalHTTPRequest& request) {
  auto auth = co_await authorize(*services, request);
  const LocalBodyWork work = services->bodyWork();
  auto upload = co_await decodeLocalJSONBody<PhoneHostFrameUploadPayload>(request, work);
  std::optional<DeviceIdentity> identity = services->cachedDeviceIdentity();
  OpenedPhoneFrame opened;
  if (auto executor = work.forBytes(request.body.size())) {
    opened =
        co_await runOn<OpenedPhoneFrame>(*executor, [&upload, &identity] { return openPhoneFrame(upload, identity); });
  } else {
    opened = openPhoneFrame(upload, identity);
  }
  co_return LocalRouteReply::of(200, storePhoneFrame(*services, upload, std::move(opened), *identity, auth));
}

asio::awaitable<LocalRouteReply> handlePhoneHostFrameLatest(PhoneHostServicesRef services,
                                                            const LocalHTTPRequest& request) {
  (void)co_await authorize(*services, request);
  PhoneHostLatestFrameResponse response{services->state().latestFrame(), currentPhoneHostSnapshot(*services)};
  co_return LocalRouteReply::of(200, std::move(response));
}

asio::awaitable<LocalRouteReply> handlePhoneHostStop(PhoneHostServicesRef services, const LocalHTTPRequest& request) {
  auto auth = co_await authorize(*services, request);
  co_return resetStream(*services, request, auth, false);
}

LocalRouteHandler phoneHostRouteHandler(LocalRoute route, PhoneHostServicesRef services) {
  using Handler = asio::awaitable<LocalRouteReply> (*)(PhoneHostServicesRef, const LocalHTTPRequest&);
  Handler handler = nullptr;
  switch (route) {
    case LocalRoute::phoneViewerOpenMirroring: handler = &handlePhoneViewerOpenMirroring; break;
    case LocalRoute::phoneHostSnapshot: handler = &handlePhoneHostSnapshot; break;
    case LocalRoute::phoneHostStart: handler = &handlePhoneHostStart; break;
    case LocalRoute::phoneHostFrames: handler = &handlePhoneHostFrames; break;
    case LocalRoute::phoneHostFrameLatest: handler = &handlePhoneHostFrameLatest; break;
    case LocalRoute::phoneHostStop: handler = &handlePhoneHostStop; break;
    default: return {};
  }
  return [handler, services = std::move(services)](const LocalHTTPRequest& request, const LocalRouteMatch&) {
    return handler(services, request);
  };
}

void installPhoneHostRoutes(LocalRouteDispatcher& dispatcher, const PhoneHostServicesRef& services) {
  constexpr std::array kRoutes{LocalRoute::phoneViewerOpenMirroring, LocalRoute::phoneHostSnapshot,
                               LocalRoute::phoneHostStart,           LocalRoute::phoneHostFrames,
                               LocalRoute::phoneHostFrameLatest,     LocalRoute::phoneHostStop};
  for (LocalRoute route : kRoutes) dispatcher.setHandler(route, phoneHostRouteHandler(route, services));
}

}  // namespace vantrel
