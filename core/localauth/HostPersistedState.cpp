#include "core/localauth/HostPersistedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/identity/OpenSSLHandles.h"
#include "core/json/Json.h"

namespace vantrel {

namespace {

using Error = VantrelLocalAuthorizationError;

constexpr std::size_t kMaxSentinelBytes = 128;
constexpr std::size_t kMaxTokenBytes = 256;
constexpr std::size_t kMaxIdentityKeyBytes = 128;
// 2020-01-01T00:00:00Z and 2100-01-01T00:00:00Z as seconds since 2001-01-01.
constexpr double kEarliestAssertionExpiry = 599529600.0;
constexpr double kLatestAssertionExpiry = 3124137600.0;

const std::set<std::string> kCurrentKeys = {
    "schemaVersion",     "rolloutMode", "protocolFloor", "epoch", "controllers", "consumedAssertionExpiries",
    "legacyPurgePending"};
const std::set<std::string> kLegacyKeys = {"rolloutMode", "protocolFloor", "epoch", "controllers",
                                           "consumedAssertionExpiries"};
const std::set<std::string> kControllerKeys = {"identityKey", "enrollmentId", "ownerId"};
const std::set<std::string> kSentinelKeys = {"schemaVersion", "protocolFloor"};

// Printable ASCII without the space, so nothing to trim and nothing to hide.
bool isProtocolToken(std::string_view text, std::size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '!' && c <= '~'; });
}

bool isIdentityKey(std::string_view text) {
  if (text.size() > kMaxIdentityKeyBytes) return false;
  auto raw = dataFromBase64URL(text);
  return raw && raw->size() == 64 && ossl::p256PublicKey(*raw) != nullptr;
}

std::set<std::string> keySet(const json::ObjectReader& object) {
  auto keys = object.keys();
  return {keys.begin(), keys.end()};
}

VantrelLocalAuthorizationRolloutMode readMode(const json::ObjectReader& r) {
  return r.required<VantrelLocalAuthorizationRolloutMode>("rolloutMode");
}

std::map<std::string, EnrolledController> readControllers(const json::ObjectReader& top) {
  std::map<std::string, EnrolledController> out;
  json::ObjectReader controllers = top.at("controllers").object();
  for (const auto& id : controllers.keys()) {
    json::ObjectReader entry = controllers.member(id).object();
    out.emplace(
        id, EnrolledController{entry.required<std::string>("identityKey"), entry.required<std::string>("enrollmentId"),
                               entry.required<std::string>("ownerId")});
  }
  return out;
}

std::optional<DecodedHostPersistedState> decodeChecked(std::string_view text) {
  json::Document document = json::Document::parse(text);
  json::ValueReader root = document.root();
  if (!root.isObject()) return std::nullopt;
  json::ObjectReader top = root.object();

  for (const char* key : {"controllers", "consumedAssertionExpiries"}) {
    if (!top.contains(key) || !top.at(key).isObject()) return std::nullopt;
  }
  json::ObjectReader controllers = top.at("controllers").object();
  json::ObjectReader assertions = top.at("consumedAssertionExpiries").object();
  if (controllers.keys().size() > HostPersistedState::maxControllers) return std::nullopt;
  if (assertions.keys().size() > HostPersistedState::maxConsumedAssertions) return std::nullopt;

  const std::set<std::string> keys = keySet(top);
  const bool legacy = !keys.contains("schemaVersion");
  if (keys != (legacy ? kLegacyKeys : kCurrentKeys)) return std::nullopt;
  if (!legacy && top.required<std::int64_t>("schemaVersion") != HostPersistedState::currentSchemaVersion) {
    return std::nullopt;
  }

  for (const auto& id : controllers.keys()) {
    json::ValueReader entry = controllers.member(id);
    if (!entry.isObject() || keySet(entry.object()) != kControllerKeys) return std::nullopt;
  }

  DecodedHostPersistedState decoded;
  HostPersistedState& state = decoded.state;
  state.rolloutMode = readMode(top);
  state.protocolFloor = top.required<std::int64_t>("protocolFloor");
  state.epoch = top.required<std::uint64_t>("epoch");
  state.controllers = readControllers(top);
  state.consumedAssertionExpiries = top.required<std::map<std::string, double>>("consumedAssertionExpiries");
  if (legacy) {
    state.legacyPurgePending = state.protocolFloor > 1;
    decoded.migratedLegacySchema = true;
  } else {
    state.schemaVersion = top.required<std::int64_t>("schemaVersion");
    state.legacyPurgePending = top.required<bool>("legacyPurgePending");
  }
  if (!state.isValid()) return std::nullopt;
  return decoded;
}

std::optional<std::int64_t> sentinelChecked(std::string_view text) {
  json::Document document = json::Document::parse(text);
  json::ValueReader root = document.root();
  if (!root.isObject()) return std::nullopt;
  json::ObjectReader top = root.object();
  if (keySet(top) != kSentinelKeys) return std::nullopt;
  if (top.required<std::int64_t>("schemaVersion") != 1) return std::nullopt;
  const std::int64_t floor = top.required<std::int64_t>("protocolFloor");
  if (floor != 1 && floor != 2) return std::nullopt;
  return floor;
}

// Sorted keys, nested objects included: the writer keeps insertion order, so
// fields go in alphabetically and maps are already ordered.
void writeSorted(const json::ObjectWriter& w, const HostPersistedState& state) {
  json::ObjectWriter assertions = w.field("consumedAssertionExpiries").setObject();
  for (const auto& [id, expiry] : state.consumedAssertionExpiries) assertions.put(id, expiry);
  json::ObjectWriter controllers = w.field("controllers").setObject();
  for (const auto& [id, controller] : state.controllers) {
    json::ObjectWriter entry = controllers.field(id).setObject();
    entry.put("enrollmentId", controller.enrollmentId);
    entry.put("identityKey", controller.identityKey);
    entry.put("ownerId", controller.ownerId);
  }
  w.put("epoch", state.epoch);
  w.put("legacyPurgePending", state.legacyPurgePending);
  w.put("protocolFloor", state.protocolFloor);
  w.put("rolloutMode", state.rolloutMode);
  w.put("schemaVersion", state.schemaVersion);
}

}  // namespace

bool rolloutModeAgreesWithFloor(VantrelLocalAuthorizationRolloutMode mode, std::int64_t floor) {
  if (floor != 1 && floor != 2) return false;
  return (mode == VantrelLocalAuthorizationRolloutMode::requireV2) == (floor == 2);
}

bool HostPersistedState::isValid() const {
  if (schemaVersion != currentSchemaVersion) return false;
  if (protocolFloor != 1 && protocolFloor != 2) return false;
  if (epoch == std::numeric_limits<std::uint64_t>::max()) return false;
  if (!rolloutModeAgreesWithFloor(rolloutMode, protocolFloor)) return false;
  if (protocolFloor == 1 && legacyPurgePending) return false;
  if (protocolFloor == 2 && epoch == 0) return false;
  if (controllers.size() > maxControllers || consumedAssertionExpiries.size() > maxConsumedAssertions) return false;
  for (const auto& [id, controller] : controllers) {
    if (!isProtocolToken(id, kMaxTokenBytes) || !isProtocolToken(controller.enrollmentId, kMaxTokenBytes) ||
        !isProtocolToken(controller.ownerId, kMaxTokenBytes) || !isIdentityKey(controller.identityKey)) {
      return false;
    }
  }
  for (const auto& [id, expiry] : consumedAssertionExpiries) {
    if (!isProtocolToken(id, kMaxTokenBytes)) return false;
    if (!std::isfinite(expiry) || expiry < kEarliestAssertionExpiry || expiry > kLatestAssertionExpiry) return false;
  }
  return true;
}

std::optional<DecodedHostPersistedState> decodeHostPersistedState(std::string_view text) {
  if (text.empty() || text.size() > HostPersistedState::maxEncodedBytes) return std::nullopt;
  try {
    return decodeChecked(text);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

std::optional<std::string> encodeHostPersistedState(const HostPersistedState& state) {
  if (!state.isValid()) return std::nullopt;
  try {
    json::Document document;
    writeSorted(document.writableRoot().setObject(), state);
    std::string text = document.dump();
    if (text.size() > HostPersistedState::maxEncodedBytes) return std::nullopt;
    return text;
  } catch (const json::EncodingError&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> decodeProtocolFloorSentinel(std::string_view text) {
  if (text.empty() || text.size() > kMaxSentinelBytes) return std::nullopt;
  try {
    return sentinelChecked(text);
  } catch (const json::DecodingError&) {
    return std::nullopt;
  }
}

Status<Error> writeProtocolFloorSentinel(std::int64_t floor, TokenStore& store) {
  if (floor != 1 && floor != 2) return Unexpected{Error::updateRequired};
  const std::string text = "{\"protocolFloor\":" + std::to_string(floor) + ",\"schemaVersion\":1}";
  if (text.size() > kMaxSentinelBytes) return Unexpected{Error::updateRequired};
  if (!store.write(text, VantrelTokenKey::localAuthorizationV2ProtocolFloor)) {
    return Unexpected{Error::updateRequired};
  }
  return {};
}

Status<Error> writeHostPersistedState(const HostPersistedState& state, TokenStore& store) {
  auto text = encodeHostPersistedState(state);
  if (!text) return Unexpected{Error::updateRequired};
  if (!store.write(*text, VantrelTokenKey::localAuthorizationV2State)) return Unexpected{Error::updateRequired};
  return {};
}

Result<LoadedHostPersistedState, Error> loadHostPersistedState(TokenStore& store) {
  auto sentinelText = store.read(VantrelTokenKey::localAuthorizationV2ProtocolFloor);
  if (!sentinelText) return Unexpected{Error::updateRequired};
  auto stateText = store.read(VantrelTokenKey::localAuthorizationV2State);
  if (!stateText) return Unexpected{Error::updateRequired};

  DecodedHostPersistedState decoded{HostPersistedState::defaultState(), false};
  if (stateText.value()) {
    auto read = decodeHostPersistedState(*stateText.value());
    if (!read) return Unexpected{Error::updateRequired};
    decoded = std::move(*read);
  }
  const std::int64_t stateFloor = decoded.state.protocolFloor;

  std::int64_t sentinelFloor = stateFloor;
  if (!sentinelText.value()) {
    if (!writeProtocolFloorSentinel(stateFloor, store)) return Unexpected{Error::updateRequired};
  } else {
    auto floor = decodeProtocolFloorSentinel(*sentinelText.value());
    if (!floor) return Unexpected{Error::updateRequired};
    sentinelFloor = *floor;
    if (sentinelFloor < stateFloor) {
      if (!writeProtocolFloorSentinel(stateFloor, store)) return Unexpected{Error::updateRequired};
    }
  }
  return LoadedHostPersistedState{std::move(decoded.state), std::max(stateFloor, sentinelFloor),
                                  decoded.migratedLegacySchema};
}

Result<HostPersistedState, Error> resetHostPersistedState(const HostPersistedState& state, TokenStore& store) {
  if (state.epoch == std::numeric_limits<std::uint64_t>::max()) return Unexpected{Error::authorizationFailed};
  HostPersistedState reset;
  reset.schemaVersion = state.schemaVersion;
  reset.rolloutMode = state.rolloutMode;
  reset.protocolFloor = state.protocolFloor;
  reset.legacyPurgePending = state.legacyPurgePending;
  reset.epoch = state.epoch + 1;
  if (auto written = writeHostPersistedState(reset, store); !written) return Unexpected{written.error()};
  return reset;
}

Result<VantrelLocalAuthorizationHostSecurityState, Error> hostSecurityState(TokenStore& store) {
  auto loaded = loadHostPersistedState(store);
  if (!loaded) return Unexpected{loaded.error()};
  const bool purgePending =
      loaded->state.legacyPurgePending || (loaded->effectiveProtocolFloor > 1 && loaded->state.protocolFloor == 1);
  return VantrelLocalAuthorizationHostSecurityState{loaded->effectiveProtocolFloor, purgePending};
}

Result<HostPersistedState, Error> resetStoredHostPersistedState(TokenStore& store) {
  auto loaded = loadHostPersistedState(store);
  if (!loaded) return Unexpected{loaded.error()};
  return resetHostPersistedState(loaded->state, store);
}

}  // namespace vantrel
