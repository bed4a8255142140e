#pragma once
// The security monitor section of a Mac's detail screen, without Qt: what
// its status row, retention controls, block rows and event rows show and
// which of them take input, from the audit the model stores for the
// selected Mac and whether an operation of the monitor runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/RetentionControls.h"
#include "core/model/SecurityAudit.h"

namespace vantrel {

// How a text of the screens is coloured.
enum class TextTone { secondary, red, green, orange };
std::string_view rawValue(TextTone tone);

namespace SecurityMonitorTexts {
inline constexpr std::string_view header = "Security Monitor";
inline constexpr std::string_view footer =
    "The Mac stores a local audit log of direct access attempts, sessions, and blocklist changes without saving "
    "bearer tokens or request bodies.";
inline constexpr std::string_view emptyNotice = "No direct security events recorded on this Mac yet.";
inline constexpr std::string_view lockDownTitle = "Lock Down Direct Access";
inline constexpr std::string_view lockDownSymbol = "lock.trianglebadge.exclamationmark";
inline constexpr std::string_view confirmTitle = "Lock Down Direct Access?";
inline constexpr std::string_view confirmButton = "End Sessions and Revoke Direct Token";
inline constexpr std::string_view confirmMessage =
    "This ends active sessions and revokes the Mac's Direct token. You can recreate Direct access later from the "
    "same local network.";
}  // namespace SecurityMonitorTexts

// How many events the section lists; the host's order decides which.
inline constexpr std::size_t kSecurityEventWindow = 8;
// "Block 1h".
inline constexpr std::int64_t kTemporaryBlockSeconds = 3600;

// The symbol and the colour of an event's outcome: two lookups, so
// "authorized" keeps the plain shield but reads green.
std::string_view securityEventSymbol(std::string_view outcome);
TextTone securityEventColor(std::string_view outcome);

// The number in `locale` (ICU's name; absent: the process's) with grouping,
// and " events": "2,000 events".
std::string securityEventCountText(std::int64_t count, const char* locale = nullptr);

struct SecurityBlockRow {
  std::string ipAddress;
  std::string expiryText;
  bool unblockEnabled = false;
  friend bool operator==(const SecurityBlockRow&, const SecurityBlockRow&) = default;
};

struct SecurityEventRow {
  std::string id;
  std::string remoteAddress;
  std::string symbol;
  std::string outcomeText;
  TextTone outcomeTone = TextTone::secondary;
  std::string requestLine;
  std::optional<std::string> detail;
  std::string occurredAt;
  bool blockEnabled = false;
  friend bool operator==(const SecurityEventRow&, const SecurityEventRow&) = default;
};

// A pull-down choice: its text and the value it sends.
struct RetentionChoice {
  std::string text;
  std::int64_t value = 0;
  friend bool operator==(const RetentionChoice&, const RetentionChoice&) = default;
};

struct SecurityMonitorPresentation {
  std::string refreshTitle;
  std::string refreshSymbol;
  bool refreshEnabled = false;
  std::int64_t blockCount = 0;
  std::string blockCountText;
  TextTone blockCountTone = TextTone::secondary;
  // Redacted: the two increase buttons stand in for the menus.
  RetentionControlPresentation retention;
  // The menus name the host's values bare ("90d", "800"): captions say what
  // they are. Without known values the menus' own titles say it.
  bool showsRetentionCaptions = false;
  bool retentionEnabled = false;
  std::vector<RetentionChoice> retentionDayChoices;
  std::vector<RetentionChoice> maxEventChoices;
  bool lockDownEnabled = false;
  bool showsEmptyNotice = true;
  std::vector<SecurityBlockRow> blocks;
  std::vector<SecurityEventRow> events;
  friend bool operator==(const SecurityMonitorPresentation&, const SecurityMonitorPresentation&) = default;
};

// `screenCaptureActive`: whether this controller's own screen is captured;
// absent (unknown) counts as exposed.
SecurityMonitorPresentation presentSecurityMonitor(const std::optional<SecurityAuditResponse>& audit, bool running,
                                                   std::optional<bool> screenCaptureActive,
                                                   const char* locale = nullptr);

}  // namespace vantrel
