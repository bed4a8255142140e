#include "core/model/SecurityAudit.h"

#include <algorithm>
#include <optional>

#include "core/util/IPAddressText.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"

namespace vantrel {

SecurityAuditEvent SecurityAuditEvent::fromJSON(const json::ObjectReader& r) {
  return SecurityAuditEvent{
      r.required<std::string>("id"),
      r.required<std::string>("occurredAt"),
      r.required<std::string>("remoteAddress"),
      r.required<std::string>("route"),
      r.required<std::string>("method"),
      r.required<std::string>("path"),
      r.required<std::string>("outcome"),
      r.optional<std::string>("detail"),
      r.optional<std::string>("controllerId"),
      r.optional<std::string>("sessionId"),
  };
}

void SecurityAuditEvent::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("occurredAt", occurredAt);
  w.put("remoteAddress", remoteAddress);
  w.put("route", route);
  w.put("method", method);
  w.put("path", path);
  w.put("outcome", outcome);
  w.put("detail", detail);
  w.put("controllerId", controllerId);
  w.put("sessionId", sessionId);
}

bool SecurityBlock::isActive(std::chrono::system_clock::time_point now) const {
  if (!expiresAt) return true;
  auto expiry = VantrelISO8601::parse(*expiresAt);
  if (!expiry) return true;  // an unreadable expiry keeps the block
  return *expiry > now;
}

SecurityBlock SecurityBlock::fromJSON(const json::ObjectReader& r) {
  return SecurityBlock{
      r.required<std::string>("ipAddress"),
      r.required<std::string>("blockedAt"),
      r.optional<std::string>("expiresAt"),
      r.optional<std::string>("reason"),
  };
}

void SecurityBlock::toJSON(const json::ObjectWriter& w) const {
  w.put("ipAddress", ipAddress);
  w.put("blockedAt", blockedAt);
  w.put("expiresAt", expiresAt);
  w.put("reason", reason);
}

SecurityRetentionPolicy SecurityRetentionPolicy::fromJSON(const json::ObjectReader& r) {
  return SecurityRetentionPolicy{
      r.required<std::int64_t>("maxEvents"),
      r.required<std::int64_t>("retentionDays"),
  };
}

void SecurityRetentionPolicy::toJSON(const json::ObjectWriter& w) const {
  w.put("maxEvents", maxEvents);
  w.put("retentionDays", retentionDays);
}

SecurityAuditResponse SecurityAuditResponse::fromJSON(const json::ObjectReader& r) {
  return SecurityAuditResponse{
      r.required<std::string>("generatedAt"),           r.required<std::vector<SecurityAuditEvent>>("events"),
      r.required<std::vector<SecurityBlock>>("blocks"), r.optional<std::string>("logPath"),
      r.optional<SecurityRetentionPolicy>("retention"),
  };
}

void SecurityAuditResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("generatedAt", generatedAt);
  w.put("events", events);
  w.put("blocks", blocks);
  w.put("logPath", logPath);
  w.put("retention", retention);
}

SecurityBlockPayload SecurityBlockPayload::fromJSON(const json::ObjectReader& r) {
  return SecurityBlockPayload{
      r.required<std::string>("ipAddress"),
      r.optional<std::int64_t>("durationSeconds"),
      r.optional<std::string>("reason"),
  };
}

void SecurityBlockPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("ipAddress", ipAddress);
  w.put("durationSeconds", durationSeconds);
  w.put("reason", reason);
}

SecurityUnblockPayload SecurityUnblockPayload::fromJSON(const json::ObjectReader& r) {
  return SecurityUnblockPayload{r.required<std::string>("ipAddress")};
}

void SecurityUnblockPayload::toJSON(const json::ObjectWriter& w) const { w.put("ipAddress", ipAddress); }

SecurityRetentionPayload SecurityRetentionPayload::fromJSON(const json::ObjectReader& r) {
  return SecurityRetentionPayload{
      r.optional<std::int64_t>("maxEvents"),
      r.optional<std::int64_t>("retentionDays"),
  };
}

void SecurityRetentionPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("maxEvents", maxEvents);
  w.put("retentionDays", retentionDays);
}

ConditionalSecurityRetentionPayload ConditionalSecurityRetentionPayload::fromJSON(const json::ObjectReader& r) {
  return ConditionalSecurityRetentionPayload{
      r.optional<std::int64_t>("maxEvents"),
      r.optional<std::int64_t>("retentionDays"),
      r.required<SecurityRetentionPolicy>("expected"),
  };
}

void ConditionalSecurityRetentionPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("maxEvents", maxEvents);
  w.put("retentionDays", retentionDays);
  w.put("expected", expected);
}

SecurityEmergencyStopPayload SecurityEmergencyStopPayload::fromJSON(const json::ObjectReader& r) {
  return SecurityEmergencyStopPayload{
      r.required<bool>("revokeDirectAccess"),
      r.required<bool>("endActiveSessions"),
      r.optional<std::string>("reason"),
  };
}

void SecurityEmergencyStopPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("revokeDirectAccess", revokeDirectAccess);
  w.put("endActiveSessions", endActiveSessions);
  w.put("reason", reason);
}

SecurityEmergencyStopResponse SecurityEmergencyStopResponse::fromJSON(const json::ObjectReader& r) {
  return SecurityEmergencyStopResponse{
      r.required<std::string>("executedAt"),
      r.required<std::vector<std::string>>("endedSessionIds"),
      r.required<bool>("directAccessTokenAvailable"),
      r.required<SecurityAuditResponse>("audit"),
  };
}

void SecurityEmergencyStopResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("executedAt", executedAt);
  w.put("endedSessionIds", endedSessionIds);
  w.put("directAccessTokenAvailable", directAccessTokenAvailable);
  w.put("audit", audit);
}

bool isSecurityFailureEvent(const SecurityAuditEvent& event) {
  const std::string outcome = asciiLowercased(event.outcome);
  if (outcome == "auth_failed" || outcome == "blocked" || outcome == "emergency_stop") return true;
  const std::string detail = asciiLowercased(event.detail.value_or(""));
  for (std::string_view word : {"failed", "invalid", "mismatch", "not_allowed"}) {
    if (contains(outcome, word) || contains(detail, word)) return true;
  }
  return false;
}

bool hasSecurityAttention(const std::optional<SecurityAuditResponse>& audit) {
  if (!audit) return false;
  if (!audit->blocks.empty()) return true;
  // The host records an emergency stop only from its own menu, window or
  // keys, or from a controller it authorized: the owner's own act, which
  // left the host safer, not a failure to review for the whole retention.
  return std::any_of(audit->events.begin(), audit->events.end(), [](const SecurityAuditEvent& event) {
    return isSecurityFailureEvent(event) && asciiLowercased(event.outcome) != "emergency_stop";
  });
}

namespace securityAudit {

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

bool allASCIIDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isASCIIDigit); }

std::optional<std::string_view> firstNonEmptyPiece(std::string_view text, char separator) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) return piece;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The IP address inside a peer endpoint that is not bracketed: the text
// itself, or without a ".port" or ":port" suffix, each without an IPv6 zone.
std::optional<std::string> unbracketedEndpointAddress(std::string_view lowered) {
  std::vector<std::string_view> candidates{lowered};
  for (char separator : {'.', ':'}) {
    auto at = lowered.rfind(separator);
    if (at != std::string_view::npos && at + 1 < lowered.size() && allASCIIDigits(lowered.substr(at + 1))) {
      candidates.push_back(lowered.substr(0, at));
    }
  }
  for (auto candidate : candidates) {
    auto piece = firstNonEmptyPiece(candidate, '%');  // without the IPv6 zone
    if (piece && isIPAddressText(*piece)) return std::string(*piece);
  }
  return std::nullopt;
}

// The first four groups of one to three digits joined by dots with no digit
// right before or after them. Scanned by hand: every request's peer goes
// through here, and a regular expression search allocated its state anew
// each time.
std::optional<std::string_view> embeddedDottedQuad(std::string_view text) {
  const auto digitsFrom = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && isASCIIDigit(text[end])) ++end;
    return end - at;
  };
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!isASCIIDigit(text[start]) || (start > 0 && isASCIIDigit(text[start - 1]))) continue;
    std::size_t at = start;
    bool quad = true;
    for (int group = 0; group < 4 && quad; ++group) {
      // A whole run of digits: a longer one cannot end a group either.
      const std::size_t run = digitsFrom(at);
      at += run;
      quad = run >= 1 && run <= 3;
      if (quad && group < 3) quad = at < text.size() && text[at++] == '.';
    }
    if (quad) return text.substr(start, at - start);
  }
  return std::nullopt;
}

}  // namespace

std::string normalizedAddress(std::string_view peerAddress) {
  // A forwarding header lists the client first; empty pieces do not count,
  // and a text of commas alone is kept whole.
  std::string_view first = firstNonEmptyPiece(peerAddress, ',').value_or(peerAddress);
  std::string_view trimmed = trimmedWhitespaceAndNewlines(first);
  if (trimmed.empty()) return std::string(kUnknownAddress);
  std::string text(trimmed);

  // A dotted quad anywhere (a port, an IPv6 mapping), not inside a longer run of digits.
  if (auto quad = embeddedDottedQuad(text)) return std::string(*quad);

  if (text.front() == '[') {
    if (auto close = text.find(']'); close != std::string::npos) return asciiLowercased(text.substr(1, close - 1));
  } else if (text.find(':') != std::string::npos) {
    if (auto address = unbracketedEndpointAddress(asciiLowercased(text))) return *address;
  }
  // "name:port"
  if (auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos &&
                                   allASCIIDigits(std::string_view(text).substr(colon + 1))) {
    text.resize(colon);
  }
  return asciiLowercased(text);
}

std::string blockAddedDetail(const std::optional<std::string>& expiresAt) {
  if (!expiresAt) return std::string(detail::kBlockedForever);
  return std::string(detail::kBlockedUntilPrefix) + *expiresAt;
}

std::string reasonDetail(std::string_view reasonCode, std::optional<std::int64_t> attempt) {
  std::string text(reasonCode);
  if (attempt) text += " (attempt " + std::to_string(*attempt) + ")";
  return text;
}

OutcomeClass classifyOutcome(std::string_view value) {
  if (value == outcome::kBlocked || value == outcome::kAuthFailed || value == outcome::kRateLimited ||
      value == outcome::kPublicAccessDenied)
    return OutcomeClass::alarm;
  if (value == outcome::kAuthorized || value == outcome::kSessionStarted) return OutcomeClass::success;
  return OutcomeClass::neutral;
}

bool isBlockablePeer(const SecurityAuditEvent& event) {
  return (event.route == route::kDirectInternet || event.route == route::kPrivateMesh) &&
         event.remoteAddress != kUnknownAddress;
}

bool isHostOwnEvent(const SecurityAuditEvent& event) { return event.route == route::kMacAgent; }

}  // namespace securityAudit

}  // namespace vantrel
