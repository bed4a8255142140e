#include "controller/screens/SecurityMonitorPresenter.h"

#include <memory>

#include "core/util/UnicodeText.h"

namespace vantrel {

std::string_view rawValue(TextTone tone) {
  switch (tone) {
    case TextTone::secondary: return "secondary";
    case TextTone::red: return "red";
    case TextTone::green: return "green";
    case TextTone::orange: return "orange";
  }
  return "secondary";
}

std::string_view securityEventSymbol(std::string_view outcome) {
  if (outcome == "blocked") return "nosign";
  if (outcome == "auth_failed" || outcome == "rate_limited" || outcome == "public_access_denied") {
    return "exclamationmark.shield";
  }
  if (outcome == "session_started") return "checkmark.shield";
  return "shield";
}

TextTone securityEventColor(std::string_view outcome) {
  if (outcome == "blocked" || outcome == "auth_failed" || outcome == "rate_limited" ||
      outcome == "public_access_denied") {
    return TextTone::red;
  }
  if (outcome == "session_started" || outcome == "authorized") return TextTone::green;
  return TextTone::secondary;
}

std::string securityEventCountText(std::int64_t count, const char* locale) {
  return localizedIntegerText(count, locale) + " events";
}

namespace {
std::vector<RetentionChoice> eventLimitChoices(const char* locale) {
  std::vector<RetentionChoice> choices;
  for (const std::int64_t limit : RetentionChangePolicy::maxEventPresets) {
    choices.push_back({securityEventCountText(limit, locale), limit});
  }
  return choices;
}
}  // namespace

SecurityMonitorPresentation presentSecurityMonitor(const std::optional<SecurityAuditResponse>& audit, bool running,
                                                   std::optional<bool> screenCaptureActive, const char* locale) {
  SecurityMonitorPresentation out;
  out.refreshTitle = running ? "Refreshing" : "Refresh";
  out.refreshSymbol = running ? "hourglass" : "arrow.clockwise";
  out.refreshEnabled = !running;

  out.blockCount = audit ? static_cast<std::int64_t>(audit->blocks.size()) : 0;
  out.blockCountText = std::to_string(out.blockCount) + " blocked";
  out.blockCountTone = out.blockCount > 0 ? TextTone::red : TextTone::secondary;

  // Only an explicit "not captured" counts as private.
  const DeviceScreenExposure exposure =
      screenCaptureActive == false ? DeviceScreenExposure::privateToOwner : DeviceScreenExposure::visibleToRemoteViewer;
  out.retention = RetentionChangePolicy::presentation(audit ? audit->retention : std::nullopt, exposure);
  out.showsRetentionCaptions = !out.retention.isRedacted && audit && audit->retention;
  out.retentionEnabled = !running;
  for (const std::int64_t days : RetentionChangePolicy::retentionDayPresets) {
    out.retentionDayChoices.push_back({std::to_string(days) + " days", days});
  }
  // The same texts every time for one locale: made once for the process's.
  static const std::vector<RetentionChoice> defaultEventChoices = eventLimitChoices(nullptr);
  out.maxEventChoices = locale ? eventLimitChoices(locale) : defaultEventChoices;
  out.lockDownEnabled = !running;

  if (!audit) return out;
  out.showsEmptyNotice = audit->events.empty() && audit->blocks.empty();
  for (const SecurityBlock& block : audit->blocks) {
    out.blocks.push_back({block.ipAddress,
                          block.expiresAt ? "Blocked until " + *block.expiresAt : std::string("Blocked forever"),
                          !running});
  }
  const std::size_t shown = std::min(audit->events.size(), kSecurityEventWindow);
  for (std::size_t i = 0; i < shown; ++i) {
    const SecurityAuditEvent& event = audit->events[i];
    SecurityEventRow row;
    row.id = event.id;
    row.remoteAddress = event.remoteAddress;
    row.symbol = std::string(securityEventSymbol(event.outcome));
    row.outcomeText = event.outcome;
    for (char& c : row.outcomeText) {
      if (c == '_') c = ' ';
    }
    row.outcomeTone = securityEventColor(event.outcome);
    row.requestLine = event.method + " " + event.path;
    row.detail = event.detail;
    row.occurredAt = event.occurredAt;
    // The host records "unknown" when the peer had no address, and its own
    // menu's and keys' actions under a fixed label: nothing to block.
    row.blockEnabled = !running && event.remoteAddress != "unknown" && !securityAudit::isHostOwnEvent(event);
    out.events.push_back(std::move(row));
  }
  return out;
}

}  // namespace vantrel
