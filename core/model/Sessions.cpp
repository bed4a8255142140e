#include "core/model/Sessions.h"

#include "core/model/SignalSequence.h"

namespace vantrel {

RemoteSession RemoteSession::fromJSON(const json::ObjectReader& r) {
  return RemoteSession{
      r.required<std::string>("id"),           r.required<std::string>("ownerId"),
      r.required<std::string>("controllerId"), r.required<std::string>("deviceId"),
      r.required<std::string>("status"),       r.required<std::string>("transportMode"),
      r.required<JSONObject>("metadata"),      r.required<std::string>("createdAt"),
      r.optional<std::string>("acceptedAt"),   r.optional<std::string>("endedAt"),
  };
}

void RemoteSession::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("ownerId", ownerId);
  w.put("controllerId", controllerId);
  w.put("deviceId", deviceId);
  w.put("status", status);
  w.put("transportMode", transportMode);
  w.put("metadata", metadata);
  w.put("createdAt", createdAt);
  w.put("acceptedAt", acceptedAt);
  w.put("endedAt", endedAt);
}

VantrelSignal VantrelSignal::fromJSON(const json::ObjectReader& r) {
  // Braced initialisation runs in order, so the sequence is checked first.
  return VantrelSignal{
      r.required<VantrelSignalSequence>("sequence").rawValue(),
      r.required<std::string>("id"),
      r.required<std::string>("sessionId"),
      r.required<std::string>("ownerId"),
      r.required<std::string>("controllerId"),
      r.required<std::string>("deviceId"),
      r.required<std::string>("sender"),
      r.required<std::string>("type"),
      r.required<JSONObject>("payload"),
      r.required<std::string>("createdAt"),
  };
}

void VantrelSignal::toJSON(const json::ObjectWriter& w) const {
  auto checked = VantrelSignalSequence::fromRawValue(sequence);
  if (!checked) {
    std::string path = w.path().empty() ? "sequence" : w.path() + ".sequence";
    throw json::EncodingError(std::move(path), VantrelSignalSequence::invalidSequenceMessage, sequence);
  }
  w.put("sequence", *checked);
  w.put("id", id);
  w.put("sessionId", sessionId);
  w.put("ownerId", ownerId);
  w.put("controllerId", controllerId);
  w.put("deviceId", deviceId);
  w.put("sender", sender);
  w.put("type", type);
  w.put("payload", payload);
  w.put("createdAt", createdAt);
}

VantrelRelay VantrelRelay::fromJSON(const json::ObjectReader& r) {
  return VantrelRelay{
      r.required<std::string>("id"),   r.required<std::string>("region"),    r.optional<std::string>("api"),
      r.optional<std::string>("turn"), r.required<std::int64_t>("priority"),
  };
}

void VantrelRelay::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("region", region);
  w.put("api", api);
  w.put("turn", turn);
  w.put("priority", priority);
}

TransportConfigResponse TransportConfigResponse::fromJSON(const json::ObjectReader& r) {
  return TransportConfigResponse{
      r.required<std::string>("mode"),
      r.required<std::string>("fallbackMode"),
      r.required<std::vector<VantrelICEServer>>("iceServers"),
      r.required<std::vector<VantrelRelay>>("relays"),
  };
}

void TransportConfigResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("mode", mode);
  w.put("fallbackMode", fallbackMode);
  w.put("iceServers", iceServers);
  w.put("relays", relays);
}

SessionsResponse SessionsResponse::fromJSON(const json::ObjectReader& r) {
  return SessionsResponse{r.required<std::vector<RemoteSession>>("sessions")};
}

void SessionsResponse::toJSON(const json::ObjectWriter& w) const { w.put("sessions", sessions); }

SessionResponse SessionResponse::fromJSON(const json::ObjectReader& r) {
  return SessionResponse{r.required<RemoteSession>("session")};
}

void SessionResponse::toJSON(const json::ObjectWriter& w) const { w.put("session", session); }

SignalsResponse SignalsResponse::fromJSON(const json::ObjectReader& r) {
  return SignalsResponse{r.required<std::vector<VantrelSignal>>("signals")};
}

void SignalsResponse::toJSON(const json::ObjectWriter& w) const { w.put("signals", signals); }

SignalResponse SignalResponse::fromJSON(const json::ObjectReader& r) {
  return SignalResponse{r.required<VantrelSignal>("signal")};
}

void SignalResponse::toJSON(const json::ObjectWriter& w) const { w.put("signal", signal); }

CreateSessionPayload CreateSessionPayload::fromJSON(const json::ObjectReader& r) {
  return CreateSessionPayload{
      r.required<std::string>("deviceId"),
      r.required<std::string>("transportMode"),
      r.required<JSONObject>("metadata"),
  };
}

void CreateSessionPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("deviceId", deviceId);
  w.put("transportMode", transportMode);
  w.put("metadata", metadata);
}

SessionMetadataPayload SessionMetadataPayload::fromJSON(const json::ObjectReader& r) {
  return SessionMetadataPayload{r.required<JSONObject>("metadata")};
}

void SessionMetadataPayload::toJSON(const json::ObjectWriter& w) const { w.put("metadata", metadata); }

EndSessionPayload EndSessionPayload::fromJSON(const json::ObjectReader& r) {
  return EndSessionPayload{r.optional<std::string>("reason")};
}

void EndSessionPayload::toJSON(const json::ObjectWriter& w) const { w.put("reason", reason); }

SignalPayload SignalPayload::fromJSON(const json::ObjectReader& r) {
  return SignalPayload{r.required<std::string>("type"), r.required<JSONObject>("payload")};
}

void SignalPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("type", type);
  w.put("payload", payload);
}

}  // namespace vantrel
