#include "platform/rtc/SignalPayloads.h"

#include <cstddef>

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

struct Line {
  std::string_view text;  // without its ending
  std::string_view ending;
};

std::vector<Line> linesOf(std::string_view sdp) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < sdp.size()) {
    std::size_t end = sdp.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? sdp.size() : end + 1;
    if (end == std::string_view::npos) end = sdp.size();
    std::size_t textEnd = end;
    if (textEnd > start && sdp[textEnd - 1] == '\r') --textEnd;
    lines.push_back({sdp.substr(start, textEnd - start), sdp.substr(textEnd, next - textEnd)});
    start = next;
  }
  return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// One m-section: its lines' indices [begin, end).
struct Section {
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool isSendingVideo(const std::vector<Line>& lines, const Section& section) {
  if (!startsWith(lines[section.begin].text, "m=video ")) return false;
  for (std::size_t i = section.begin + 1; i < section.end; ++i) {
    const std::string_view text = lines[i].text;
    if (text == "a=recvonly" || text == "a=inactive") return false;
  }
  return true;
}

bool hasMsid(const std::vector<Line>& lines, const Section& section) {
  for (std::size_t i = section.begin + 1; i < section.end; ++i) {
    if (startsWith(lines[i].text, "a=msid:")) return true;
  }
  return false;
}

// "a=ssrc:<n> msid:..." with its value replaced; other lines unchanged.
std::string ssrcLineNaming(std::string_view text, const std::string& msid) {
  if (!startsWith(text, "a=ssrc:")) return std::string(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || !startsWith(text.substr(space + 1), "msid:")) return std::string(text);
  return std::string(text.substr(0, space + 1)) + "msid:" + msid;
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

std::string withSentTrackMsids(std::string_view sdp, const std::vector<SentTrackIds>& tracks) {
  const std::vector<Line> lines = linesOf(sdp);
  const std::string_view ending = lines.empty() || lines.front().ending.empty() ? "\r\n" : lines.front().ending;
  std::vector<Section> sections;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!startsWith(lines[i].text, "m=")) continue;
    if (!sections.empty()) sections.back().end = i;
    sections.push_back({i, lines.size()});
  }

  // For each line, the msid its section is to name, and the line the new
  // a=msid follows (its a=mid, else the section's last line).
  std::vector<std::string> sectionMsid(lines.size());
  std::vector<bool> msidAfter(lines.size(), false);
  std::size_t track = 0;
  for (const Section& section : sections) {
    if (!isSendingVideo(lines, section)) continue;
    const std::size_t index = track++;
    if (index >= tracks.size() || tracks[index].trackId.empty() || hasMsid(lines, section)) continue;
    const SentTrackIds& ids = tracks[index];
    const std::string msid = (ids.streamId.empty() ? std::string("-") : ids.streamId) + " " + ids.trackId;
    std::size_t after = section.end - 1;
    for (std::size_t i = section.begin; i < section.end; ++i) {
      sectionMsid[i] = msid;
      if (startsWith(lines[i].text, "a=mid:")) after = i;
    }
    msidAfter[after] = true;
  }

  std::string out;
  out.reserve(sdp.size() + 128 * tracks.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::string& msid = sectionMsid[i];
    out += msid.empty() ? std::string(line.text) : ssrcLineNaming(line.text, msid);
    out += line.ending;
    if (!msidAfter[i]) continue;
    // A last line without an ending keeps the text without one.
    out += line.ending.empty() ? ending : std::string_view{};
    out += "a=msid:" + msid;
    out += line.ending;
  }
  return out;
}

}  // namespace vantrel::rtc
