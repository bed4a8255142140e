#pragma once
// Session descriptions and ICE candidates as signal payloads, for every peer
// that negotiates through a session's signals (the host's publishers and the
// controller's viewer), the keys that tell one candidate from another, and
// the a=msid lines of a local description's sent video tracks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// webrtcbin 1.22 names a sent track's stream only in its a=ssrc lines, which
// unified-plan peers (Chromium) ignore: they read a=msid.
struct SentTrackIds {
  // Empty: the track belongs to no stream ("-").
  std::string streamId;
  std::string trackId;
};

// The sending video m-sections (sendonly or sendrecv), in order, are the
// tracks of `tracks` in the order they were added. A section that has no
// a=msid gets "a=msid:<stream> <track>" after its a=mid, and its
// "a=ssrc:<n> msid:" lines name the same pair; a track without an id, or a
// section that already has an a=msid, is left as it is. Line endings follow
// the text's own.
std::string withSentTrackMsids(std::string_view sdp, const std::vector<SentTrackIds>& tracks);

}  // namespace vantrel::rtc
