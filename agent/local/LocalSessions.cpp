#include "agent/local/LocalSessions.h"

#include <algorithm>
#include <cmath>

#include "core/approval/KeyFingerprint.h"
#include "core/identity/UUID.h"
#include "core/json/Json.h"
#include "core/model/LocalControlPlane.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/util/Text.h"

namespace vantrel {

namespace {

namespace lcp = localControlPlane;

const std::string* stringMember(const JSONObject& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.asString();
}

bool isTrue(const JSONObject& map, const std::string& key) {
  auto it = map.find(key);
  return it != map.end() && it->second.asBool() == std::optional<bool>(true);
}

// A non-empty string member, lower-cased (not trimmed).
std::optional<std::string> loweredMember(const JSONObject& map, const std::string& key) {
  const std::string* text = stringMember(map, key);
  if (!text || text->empty()) return std::nullopt;
  return asciiLowercased(*text);
}

std::string trimmedLowered(std::string_view text) { return asciiLowercased(trimmedWhitespaceAndNewlines(text)); }

std::int64_t roundHalfAway(double value) { return static_cast<std::int64_t>(std::llround(value)); }

struct Preset {
  std::string_view name;
  std::int64_t height;
  double quality;
};

constexpr Preset kPresets[] = {
    {"2160p", 2160, 0.82}, {"1440p", 1440, 0.82}, {"1080p", 1080, 0.78}, {"720p", 720, 0.70},
    {"480p", 480, 0.60},   {"360p", 360, 0.52},   {"240p", 240, 0.44},
};

}  // namespace

// ---- fallback frame settings ----

std::optional<std::int64_t> fallbackFramePresetHeight(std::string_view preset) {
  for (const auto& p : kPresets) {
    if (p.name == preset) return p.height;
  }
  return std::nullopt;
}

double fallbackFramePresetQuality(std::string_view preset) {
  for (const auto& p : kPresets) {
    if (p.name == preset) return p.quality;
  }
  if (preset == "native" || preset == "max") return 0.84;
  return 0.72;
}

FallbackFrameSettings makeFallbackFrameSettings(const JSONObject& values) {
  const std::string preset = loweredMember(values, "quality").value_or("auto");
  std::optional<std::int64_t> height;
  auto maxHeight = values.find("maxHeight");
  if (maxHeight != values.end() && maxHeight->second.asNumber() && std::isfinite(*maxHeight->second.asNumber())) {
    // Far outside the clamp either way; keeps the rounding defined.
    height = roundHalfAway(std::clamp(*maxHeight->second.asNumber(), -1e9, 1e9));
  } else {
    height = fallbackFramePresetHeight(preset);
  }
  if (preset == "native" || preset == "max") return {6016, 0.84};
  std::int64_t dimension = 1920;
  if (height) dimension = std::max(*height, roundHalfAway(static_cast<double>(*height) * 16.0 / 9.0));
  return {std::clamp<std::int64_t>(dimension, 480, 6016), std::clamp(fallbackFramePresetQuality(preset), 0.36, 0.92)};
}

// ---- ids and refusals ----

std::string_view reasonCode(LocalSessionRefusal refusal) {
  switch (refusal) {
    case LocalSessionRefusal::notFound: return "session_not_found";
    case LocalSessionRefusal::notLive: return "session_not_live";
  }
  return "session_not_found";
}

std::string newLocalSessionId() { return std::string(lcp::kSessionIdPrefix) + randomUUIDString(); }

// ---- the controller's request ----

bool isDesktopController(const JSONObject& metadata) {
  if (isTrue(metadata, "desktopController")) return true;
  if (loweredMember(metadata, "client") == std::optional<std::string>("macos")) return true;
  return loweredMember(metadata, "controllerPlatform") == std::optional<std::string>("macos");
}

bool desktopStreamingRequested(const JSONObject& metadata, std::optional<std::string_view> requested) {
  if (!isDesktopController(metadata)) return false;
  if (!isTrue(metadata, "macDesktopStreaming") && !isTrue(metadata, "desktopControllerStreaming")) return false;
  if (!requested) return false;
  const std::string mode = trimmedLowered(*requested);
  return mode == "webrtc" || mode == "native_videotoolbox";
}

bool prefersFallbackFramesOnly(const JSONObject& metadata, std::optional<std::string_view> requested) {
  if (isTrue(metadata, "webConsole")) return true;
  if (requested && trimmedLowered(*requested) == lcp::kEncryptedJPEGVideoTransport) return true;
  return isDesktopController(metadata) && !desktopStreamingRequested(metadata, requested);
}

JSONObject desktopStreamingMetadata(JSONObject metadata) {
  const bool strip =
      isTrue(metadata, "desktopController") &&
      loweredMember(metadata, "controllerPlatform") == std::optional<std::string>("macos") &&
      (isTrue(metadata, "macDesktopStreaming") || isTrue(metadata, "desktopControllerStreaming")) &&
      loweredMember(metadata, "requestedVideoTransport") == std::optional<std::string>("native_videotoolbox");
  if (strip) metadata.erase("controllerPlatform");
  return metadata;
}

LocalSessionTransportDecision decideLocalSessionTransport(const JSONObject& metadata) {
  const std::optional<std::string> requestedText = loweredMember(metadata, "requestedVideoTransport");
  VantrelVideoTransportMode mode = VantrelVideoTransportMode::webRTC;
  if (!metadata.empty() && requestedText) {
    mode = VantrelVideoTransportMode::fromRawValue(trimmedLowered(*requestedText))
               .value_or(VantrelVideoTransportMode::webRTC);
  }

  LocalSessionTransportDecision d;
  d.explicitJPEGRequest = isTrue(metadata, "webConsole") || requestedText == lcp::kEncryptedJPEGVideoTransport;
  d.framesOnly = prefersFallbackFramesOnly(metadata, requestedText);
  if (d.framesOnly) {
    const std::string jpeg(lcp::kEncryptedJPEGVideoTransport);
    d.requestedVideoTransport = d.videoTransport = d.videoTransportFallback = jpeg;
    d.nativeVideoToolboxAvailable = false;
    return d;
  }
  d.nativeVideoCodecs = {"hevc", "h264"};
  d.videoTransportFallback = "webrtc";
  switch (mode.value()) {
    case VantrelVideoTransportMode::nativeVideoToolbox:
      d.requestedVideoTransport = d.videoTransport = "native_videotoolbox";
      break;
    case VantrelVideoTransportMode::auto_:
      d.requestedVideoTransport = "auto";
      d.videoTransport = "webrtc";
      break;
    case VantrelVideoTransportMode::webRTC: d.requestedVideoTransport = d.videoTransport = "webrtc"; break;
  }
  return d;
}

RemoteSession makeLocalSession(const LocalSessionRequest& request, const LocalSessionTransportDecision& decision,
                               std::string id, std::string ownerId, std::string deviceId, const std::string& createdAt,
                               std::string_view agentVersion) {
  JSONObject metadata = desktopStreamingMetadata(request.metadata);
  metadata["selectedTransport"] = JSONValue::string(request.routeName);
  metadata["controllerPublicKey"] = JSONValue::string(request.controllerPublicKey);
  metadata["requestedVideoTransport"] = JSONValue::string(decision.requestedVideoTransport);
  metadata["videoTransport"] = JSONValue::string(decision.videoTransport);
  metadata["videoTransportFallback"] = JSONValue::string(decision.videoTransportFallback);
  metadata["nativeVideoToolboxAvailable"] = JSONValue::boolean(decision.nativeVideoToolboxAvailable);
  metadata["nativeVideoCodecs"] = JSONValue::stringArray(decision.nativeVideoCodecs);
  metadata["agentVersion"] = JSONValue::string(std::string(agentVersion));
  metadata["route"] = JSONValue::string(request.routeName);
  metadata["directAccess"] = JSONValue::boolean(request.directAccess);

  RemoteSession session;
  session.id = std::move(id);
  session.ownerId = std::move(ownerId);
  session.controllerId = localControllerId(request.controllerPublicKey);
  session.deviceId = std::move(deviceId);
  session.status = "active";
  session.transportMode = request.transportMode;
  session.metadata = std::move(metadata);
  session.createdAt = createdAt;
  session.acceptedAt = createdAt;
  return session;
}

TransportConfigResponse transportConfig(const RemoteSession& session,
                                        const std::vector<VantrelICEServer>& directStunServers) {
  const std::string* route = stringMember(session.metadata, "route");
  TransportConfigResponse config;
  if (route && (*route == lcp::kRouteDirectInternet || *route == lcp::kRoutePrivateMesh)) {
    config.mode = config.fallbackMode = std::string(lcp::kTransportModeDirectInternet);
    config.iceServers = directStunServers;
  } else {
    config.mode = config.fallbackMode = std::string(lcp::kTransportModeDirectLocal);
  }
  return config;
}

RemoteSession unknownEndedSession(std::string id, std::string ownerId, std::optional<std::string> hostDeviceId,
                                  const std::string& endedAt) {
  RemoteSession session;
  session.id = std::move(id);
  session.ownerId = std::move(ownerId);
  session.controllerId = "local-controller";
  session.deviceId = hostDeviceId.value_or("local-device");
  session.status = "ended";
  session.transportMode = "hybrid";
  session.createdAt = endedAt;
  session.endedAt = endedAt;
  return session;
}

// ---- the tables ----

bool LocalSessionTable::registerSession(RemoteSession session) {
  const std::string id = session.id;
  if (active_.insert_or_assign(id, std::move(session)).second) activeOrder_.push_back(id);
  signals_[id] = SignalList{};
  return true;
}

std::vector<std::string> LocalSessionTable::activeSessionIds() const { return activeOrder_; }

bool LocalSessionTable::isLive(std::string_view id) const { return active_.find(id) != active_.end(); }

Result<RemoteSession, LocalSessionRefusal> LocalSessionTable::lookup(std::string_view id) const {
  if (auto it = active_.find(id); it != active_.end()) return it->second;
  if (auto it = ended_.find(id); it != ended_.end()) return it->second;
  return Unexpected{LocalSessionRefusal::notFound};
}

Result<RemoteSession, LocalSessionRefusal> LocalSessionTable::lookupOwned(std::string_view id,
                                                                          std::string_view controllerId) const {
  auto found = lookup(id);
  if (!found.ok()) return found;
  if (found->controllerId != controllerId) return Unexpected{LocalSessionRefusal::notFound};
  return found;
}

Result<RemoteSession, LocalSessionRefusal> LocalSessionTable::requireLiveOwned(std::string_view id,
                                                                               std::string_view controllerId) const {
  auto found = lookupOwned(id, controllerId);
  if (!found.ok()) return found;
  if (!isLive(id)) return Unexpected{LocalSessionRefusal::notLive};
  return found;
}

bool LocalSessionTable::isOwnedBy(std::string_view id, std::string_view controllerId) const {
  return lookupOwned(id, controllerId).ok();
}

LocalSessionTable::Ending LocalSessionTable::beginEnd(std::string_view id) {
  Ending ending;
  if (auto it = active_.find(id); it != active_.end()) {
    ending.wasActive = true;
    ending.base = std::move(it->second);
    active_.erase(it);
    std::erase(activeOrder_, std::string(id));
  } else if (auto ended = ended_.find(id); ended != ended_.end()) {
    ending.base = ended->second;
  }
  return ending;
}

bool LocalSessionTable::finishEnd(RemoteSession endedRecord) {
  const std::string id = endedRecord.id;
  frameSettings_.erase(id);
  const bool applied = inputApplied_.erase(id) > 0;
  if (ended_.insert_or_assign(id, std::move(endedRecord)).second) {
    endedOrder_.push_back(id);
  } else {
    // Ended again: it is now the newest.
    std::erase(endedOrder_, id);
    endedOrder_.push_back(id);
  }
  while (endedOrder_.size() > limits_.maxEndedSessions) {
    const std::string oldest = endedOrder_.front();
    endedOrder_.pop_front();
    ended_.erase(oldest);
    if (!isLive(oldest)) forgetSession(oldest);
  }
  return applied;
}

void LocalSessionTable::openClosingWindow(const std::string& id, Clock::Instant now) {
  std::erase_if(closing_, [now](const auto& entry) { return entry.second.until <= now; });
  closing_.insert_or_assign(id, ClosingWindow{now + limits_.closingSignalGrace, limits_.maxClosingSignals});
}

bool LocalSessionTable::admitClosingSignal(std::string_view id, std::string_view type, Clock::Instant now) {
  if (type != signalType::kDisconnected && type != signalType::kError) return false;
  auto it = closing_.find(id);
  if (it == closing_.end() || isLive(id) || ended_.find(id) == ended_.end()) return false;
  if (it->second.until <= now || it->second.left == 0) {
    closing_.erase(it);
    return false;
  }
  --it->second.left;
  return true;
}

void LocalSessionTable::forgetSession(const std::string& id) {
  closing_.erase(id);
  signals_.erase(id);
  frameSettings_.erase(id);
  inputApplied_.erase(id);
}

void LocalSessionTable::dropActive() {
  for (const auto& id : activeOrder_) {
    frameSettings_.erase(id);
    if (ended_.find(id) == ended_.end()) signals_.erase(id);
  }
  active_.clear();
  activeOrder_.clear();
}

void LocalSessionTable::clear() {
  active_.clear();
  activeOrder_.clear();
  ended_.clear();
  endedOrder_.clear();
  signals_.clear();
  closing_.clear();
  frameSettings_.clear();
  inputApplied_.clear();
}

void LocalSessionTable::setFallbackFrameSettings(const std::string& id, FallbackFrameSettings settings) {
  frameSettings_[id] = settings;
}

std::optional<FallbackFrameSettings> LocalSessionTable::fallbackFrameSettings(std::string_view id) const {
  auto it = frameSettings_.find(id);
  if (it == frameSettings_.end()) return std::nullopt;
  return it->second;
}

void LocalSessionTable::forgetFallbackFrameSettings(std::string_view id) {
  if (auto it = frameSettings_.find(id); it != frameSettings_.end()) frameSettings_.erase(it);
}

void LocalSessionTable::noteInputApplied(const std::string& id) { inputApplied_.insert(id); }

void LocalSessionTable::setMetadataMember(std::string_view id, const std::string& key, std::optional<JSONValue> value) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  if (value) {
    it->second.metadata[key] = std::move(*value);
  } else {
    it->second.metadata.erase(key);
  }
}

bool LocalSessionTable::inputApplied(std::string_view id) const {
  return inputApplied_.find(id) != inputApplied_.end();
}

VantrelSignal LocalSessionTable::appendSignal(const std::string& sessionId, VantrelSignal signal) {
  SignalList& list = signals_[sessionId];
  signal.sequence = list.lastSequence + 1;
  signal.sessionId = sessionId;
  list.lastSequence = signal.sequence;
  auto encoded = json::encode(signal);
  const std::size_t size = encoded.ok() ? encoded->size() : 0;
  list.signals.push_back(signal);
  list.sizes.push_back(size);
  list.bytes += size;
  while (list.signals.size() > 1 &&
         (list.signals.size() > limits_.maxSignalsPerSession || list.bytes > limits_.maxSignalBytesPerSession)) {
    list.bytes -= list.sizes.front();
    list.sizes.pop_front();
    list.signals.pop_front();
  }
  return signal;
}

std::vector<VantrelSignal> LocalSessionTable::signals(std::string_view sessionId, std::int64_t afterSequence,
                                                      std::size_t limit) const {
  std::vector<VantrelSignal> out;
  auto it = signals_.find(sessionId);
  if (it == signals_.end()) return out;
  for (const auto& signal : it->second.signals) {
    if (out.size() >= limit) break;
    if (signal.sequence > afterSequence) out.push_back(signal);
  }
  return out;
}

std::size_t LocalSessionTable::signalCount(std::string_view sessionId) const {
  auto it = signals_.find(sessionId);
  return it == signals_.end() ? 0 : it->second.signals.size();
}

}  // namespace vantrel
