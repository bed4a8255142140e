#pragma once
// Records of a remote session between a controller and a host: the session,
// its numbered signals, its transport configuration, and the bodies that
// create, accept and end a session or post a signal.
//
// Dates stay text exactly as received. Server records compare field by field;
// responses and request bodies have no equality.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/Json.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/realtime/JSONValue.h"

namespace vantrel {

namespace sessionStatus {
inline constexpr std::string_view kActive = "active";
inline constexpr std::string_view kEnded = "ended";
}  // namespace sessionStatus

namespace signalSender {
inline constexpr std::string_view kAgent = "agent";
inline constexpr std::string_view kController = "controller";
}  // namespace signalSender

namespace signalType {
inline constexpr std::string_view kOffer = "offer";
inline constexpr std::string_view kAnswer = "answer";
inline constexpr std::string_view kIce = "ice";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kDisconnected = "disconnected";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kQuality = "quality";
inline constexpr std::string_view kVideoTransportMode = "video_transport_mode";
}  // namespace signalType

// The transport mode the controller and the web console ask for.
inline constexpr std::string_view kHybridTransportMode = "hybrid";

// Why a session ended, as sent in EndSessionPayload. The local control
// plane's and the web console's own reasons live in services/LocalControlPlane.h.
namespace sessionEndReason {
inline constexpr std::string_view kEmergencyStop = "emergency_stop";
inline constexpr std::string_view kControllerPublicKeyMismatch = "controller_public_key_mismatch";
// Followed by the missing permission ids joined with "_".
inline constexpr std::string_view kMacPermissionsRequiredPrefix = "mac_permissions_required_";
inline constexpr std::string_view kSupersededByNewerSession = "superseded_by_newer_session";
// A publisher's dead-client reaper: prefix followed by one of the causes.
inline constexpr std::string_view kNativeDeadClientPrefix = "native_dead_client_";
inline constexpr std::string_view kWebRTCDeadClientPrefix = "webrtc_dead_client_";
inline constexpr std::string_view kDeadClientNeverConnected = "never_connected";
inline constexpr std::string_view kDeadClientTransportDead = "transport_dead";
inline constexpr std::string_view kDeadClientSendStalled = "send_stalled";
inline constexpr std::string_view kDeadClientDisconnectedTimeout = "disconnected_timeout";
inline constexpr std::string_view kControllerReset = "controller_reset";
inline constexpr std::string_view kRecoveryCancelled = "recovery_cancelled";
}  // namespace sessionEndReason

struct RemoteSession {
  std::string id;
  std::string ownerId;
  std::string controllerId;
  std::string deviceId;
  std::string status;
  std::string transportMode;
  JSONObject metadata;
  std::string createdAt;
  std::optional<std::string> acceptedAt;
  std::optional<std::string> endedAt;

  static RemoteSession fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const RemoteSession&, const RemoteSession&) = default;
};

struct VantrelSignal {
  // Held plainly, coded through VantrelSignalSequence: decoding refuses a
  // value outside 1 ... 2^53 - 1, and so does encoding, before writing.
  std::int64_t sequence = 0;
  std::string id;
  std::string sessionId;
  std::string ownerId;
  std::string controllerId;
  std::string deviceId;
  std::string sender;
  std::string type;
  JSONObject payload;
  std::string createdAt;

  static VantrelSignal fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelSignal&, const VantrelSignal&) = default;
};

struct VantrelRelay {
  std::string id;
  std::string region;
  std::optional<std::string> api;
  std::optional<std::string> turn;
  std::int64_t priority = 0;

  static VantrelRelay fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const VantrelRelay&, const VantrelRelay&) = default;
};

struct TransportConfigResponse {
  std::string mode;
  std::string fallbackMode;
  std::vector<VantrelICEServer> iceServers;
  std::vector<VantrelRelay> relays;

  static TransportConfigResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SessionsResponse {
  std::vector<RemoteSession> sessions;

  static SessionsResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SessionResponse {
  RemoteSession session;

  static SessionResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SignalsResponse {
  std::vector<VantrelSignal> signals;

  static SignalsResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SignalResponse {
  VantrelSignal signal;

  static SignalResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct CreateSessionPayload {
  std::string deviceId;
  std::string transportMode;
  JSONObject metadata;

  static CreateSessionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SessionMetadataPayload {
  JSONObject metadata;

  static SessionMetadataPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

// Without a reason the body is the empty object; it is still sent.
struct EndSessionPayload {
  std::optional<std::string> reason;

  static EndSessionPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

struct SignalPayload {
  std::string type;
  JSONObject payload;

  static SignalPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
};

}  // namespace vantrel
