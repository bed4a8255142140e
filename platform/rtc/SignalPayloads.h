#pragma once
// Session descriptions and ICE candidates as signal payloads, for every peer
// that negotiates through a session's signals (the host's publishers and the
// controller's viewer), and the keys that tell one candidate from another.

#include <optional>
#include <string>

#include "core/realtime/JSONValue.h"
#include "platform/rtc/PeerConnection.h"

namespace vantrel::rtc {

// "sdp" (non-empty text) and the type from "sdpType", else "type", compared
// without case: "offer", "pranswer", "rollback", anything else (or none) an
// answer. Absent without an "sdp".
std::optional<SessionDescription> sessionDescriptionFromSignalPayload(const JSONObject& payload);

// {"sdp", "sdpType"} of a description; "role" added by the caller where due.
JSONObject signalPayloadForSessionDescription(const SessionDescription& description);

// A non-empty "candidate", an "sdpMLineIndex" that is an exact integer from 0
// to 2^31 - 1 and an optional non-empty "sdpMid"; absent otherwise.
std::optional<IceCandidate> iceCandidateFromSignalPayload(const JSONObject& payload);

// {"candidate", "sdpMid" (text or null), "sdpMLineIndex"}.
JSONObject signalPayloadForIceCandidate(const IceCandidate& candidate);

// "<mid or _>|<line index>|<candidate line>": equal keys, same candidate.
std::string iceCandidateKey(const IceCandidate& candidate);
// The same key read from an outgoing payload: a missing or malformed index
// counts as 0, a missing candidate as empty.
std::string iceCandidatePayloadKey(const JSONObject& payload);

}  // namespace vantrel::rtc
