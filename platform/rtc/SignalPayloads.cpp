#include "platform/rtc/SignalPayloads.h"

#include "core/util/Text.h"

namespace vantrel::rtc {

namespace {

const std::string* text(const JSONObject& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  const std::string* value = it->second.asString();
  return value && !value->empty() ? value : nullptr;
}

std::string key(const std::optional<std::string>& mid, std::int64_t index, const std::string& line) {
  return (mid && !mid->empty() ? *mid : std::string("_")) + "|" + std::to_string(index) + "|" + line;
}

}  // namespace

std::optional<SessionDescription> sessionDescriptionFromSignalPayload(const JSONObject& payload) {
  const std::string* sdp = text(payload, "sdp");
  if (!sdp) return std::nullopt;
  const std::string* type = text(payload, "sdpType");
  if (!type) type = text(payload, "type");
  const std::string name = type ? asciiLowercased(*type) : "answer";
  SdpType kind = SdpType::answer;
  if (name == "offer") kind = SdpType::offer;
  if (name == "pranswer") kind = SdpType::pranswer;
  if (name == "rollback") kind = SdpType::rollback;
  return SessionDescription{kind, *sdp};
}

JSONObject signalPayloadForSessionDescription(const SessionDescription& description) {
  return {{"sdp", JSONValue::string(description.sdp)},
          {"sdpType", JSONValue::string(std::string(rawValue(description.type)))}};
}

std::optional<IceCandidate> iceCandidateFromSignalPayload(const JSONObject& payload) {
  const std::string* candidate = text(payload, "candidate");
  if (!candidate) return std::nullopt;
  auto index = payload.find("sdpMLineIndex");
  if (index == payload.end()) return std::nullopt;
  auto line = exactInt32FromJSONNumber(index->second, kSdpMLineIndexMin, kSdpMLineIndexMax);
  if (!line) return std::nullopt;
  IceCandidate out{*candidate, std::nullopt, static_cast<std::uint32_t>(*line)};
  if (const std::string* mid = text(payload, "sdpMid")) out.sdpMid = *mid;
  return out;
}

JSONObject signalPayloadForIceCandidate(const IceCandidate& candidate) {
  return {{"candidate", JSONValue::string(candidate.candidate)},
          {"sdpMid", candidate.sdpMid ? JSONValue::string(*candidate.sdpMid) : JSONValue::null()},
          {"sdpMLineIndex", JSONValue::number(static_cast<double>(candidate.sdpMLineIndex))}};
}

std::string iceCandidateKey(const IceCandidate& candidate) {
  return key(candidate.sdpMid, candidate.sdpMLineIndex, candidate.candidate);
}

std::string iceCandidatePayloadKey(const JSONObject& payload) {
  const std::string* mid = text(payload, "sdpMid");
  auto candidate = payload.find("candidate");
  const std::string* line = candidate == payload.end() ? nullptr : candidate->second.asString();
  return key(mid ? std::optional<std::string>(*mid) : std::nullopt, signalPayloadSDPMLineIndexOrZero(payload),
             line ? *line : std::string());
}

}  // namespace vantrel::rtc
