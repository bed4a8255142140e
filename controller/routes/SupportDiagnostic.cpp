#include "controller/routes/SupportDiagnostic.h"

#include "controller/routes/ModelError.h"
#include "controller/routes/RouteRecords.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/util/ISO8601.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"

namespace vantrel {
namespace {

std::string supportPage() { return std::string(kProductWebOrigin) + "/support"; }

std::string hostFact(const std::optional<Device>& device, const std::optional<std::string> Device::*field) {
  if (!device) return "unknown";
  const auto& value = (*device).*field;
  if (!value) return "unknown";
  std::string_view trimmed = trimmedWhitespaceAndNewlines(*value);
  return trimmed.empty() ? "unknown" : std::string(trimmed);
}
std::string hostFact(const std::optional<Device>& device, const std::string Device::*field) {
  if (!device) return "unknown";
  std::string_view trimmed = trimmedWhitespaceAndNewlines((*device).*field);
  return trimmed.empty() ? "unknown" : std::string(trimmed);
}

}  // namespace

std::string supportDiagnosticCode(std::string_view message) {
  const std::string text = asciiLowercased(message);
  if (contains(text, "localaccountdirectaccess")) return "VN_LOCAL_ACCOUNT_ROUTE_MISSING";
  // An inspection refused for a named cause (the host refusing a mistyped
  // pairing code, say, or no account on this controller) is no host that
  // does not listen.
  const bool refusalKnown = carriesKnownRefusal(message);
  for (std::string_view phrase :
       {"could not inspect local mac", "could not resolve local mac", "/v1/local/device returned http 000",
        "local http control endpoint is not answering", "timed out"}) {
    if (contains(text, phrase) && !refusalKnown) return "VN_LOCAL_HOST_NOT_LISTENING";
  }
  if (contains(text, "account-route endpoint returned http 404") ||
      (contains(text, "http 404") && contains(text, "/v1/local/account-direct-access"))) {
    return "VN_LOCAL_ACCOUNT_ROUTE_404";
  }
  if (contains(text, "http 403") || contains(text, "not allowed to use that route")) {
    return "VN_LOCAL_ACCOUNT_ROUTE_FORBIDDEN";
  }
  return "VN_ROUTE_ERROR";
}

std::string supportDiagnosticSummary(std::string_view message, std::string_view code) {
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_MISSING") {
    return "This Mac is online, but its Vantrel agent needs an update before same-account Local Network control can "
           "start.";
  }
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_404") {
    return "This Mac is online, but local account-route endpoint is missing or stale.";
  }
  if (code == "VN_LOCAL_HOST_NOT_LISTENING") {
    return "This Mac is advertising Vantrel, but host app is not answering local control requests.";
  }
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_FORBIDDEN") {
    return "This Mac is online, but account-based authorization did not accept this controller's same-account proof. "
           "Confirm both devices use the same account or enter the Mac's Local Pairing Code.";
  }
  for (std::string_view line : splitKeepingEmpty(message, '\n')) {
    if (!line.empty()) return std::string(line);
  }
  return "Vantrel could not start this route.";
}

std::vector<std::string> supportDiagnosticRecoverySteps(std::string_view code) {
  const std::string app(kInstalledAppPath);
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_MISSING" || code == "VN_LOCAL_ACCOUNT_ROUTE_404") {
    return {"On the host Mac named above, download the same-origin Vantrel DMG manually from " +
                macAgentDownloadAddress() + "; Vantrel will not install it automatically.",
            "Quit every stale VantrelMacAgent process. " + manualUpdateGuidance(),
            "Run scripts/diagnose-mac-agent-state.sh on the host Mac and this controller Mac.",
            "A healthy empty compatibility probe to /v1/local/account-direct-access returns HTTP 400, 401, or 403, "
            "not HTTP 404."};
  }
  if (code == "VN_LOCAL_HOST_NOT_LISTENING") {
    return {"On host Mac named above, open Vantrel from " + app + ".",
            "Confirm Vantrel settings allow incoming connections and macOS Firewall is not blocking VantrelMacAgent.",
            "If the app was just updated, quit every stale VantrelMacAgent process and reopen " + app + ". " +
                "If update recovery blocks the download or another retry, inspect " + std::string(kUpdateLogPath) +
                " before retrying.",
            "Run scripts/diagnose-mac-agent-state.sh on host Mac.",
            "From this controller Mac, rerun curl --max-time 5 http://<host>:57852/v1/local/device before retrying "
            "control."};
  }
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_FORBIDDEN") {
    return {"Open Manage account on this Mac and on the host Mac named above.",
            "Confirm both Macs are signed in to the same Vantrel account, then retry the connection.",
            "If a native account session is rejected or the account API is unavailable, sign in again or retry after "
            "service is restored; Vantrel cannot auto-bypass a rejected or mismatched session.",
            "Enter the host Mac's Local Pairing Code as the safe fallback while sign-in or the proof exchange "
            "is being fixed."};
  }
  return {"Run scripts/diagnose-mac-agent-state.sh on both Macs.",
          "Copy this diagnostic and contact the developer team if the script does not print a specific recommended "
          "action."};
}

std::string supportDiagnosticHelpURL(std::string_view code) {
  if (code == "VN_LOCAL_HOST_NOT_LISTENING") return supportPage() + "#mac-pings-but-vantrel-not-listening";
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_MISSING" || code == "VN_LOCAL_ACCOUNT_ROUTE_404") {
    return supportPage() + "#local-account-route-missing";
  }
  if (code == "VN_LOCAL_ACCOUNT_ROUTE_FORBIDDEN") return supportPage() + "#local-account-route-forbidden";
  return supportPage();
}

VantrelSupportDiagnostic VantrelSupportDiagnostic::make(std::string_view message, const std::optional<Device>& device,
                                                        std::string_view route, std::string_view controllerApp,
                                                        std::chrono::system_clock::time_point capturedAt) {
  VantrelSupportDiagnostic d;
  d.code = supportDiagnosticCode(message);
  d.summary = supportDiagnosticSummary(message, d.code);
  d.recoverySteps = supportDiagnosticRecoverySteps(d.code);
  d.helpURLString = supportDiagnosticHelpURL(d.code);
  d.fullMessage = std::string(message);
  std::string fix;
  for (std::size_t i = 0; i < d.recoverySteps.size(); ++i) {
    if (i) fix += "\n";
    fix += std::to_string(i + 1) + ". " + d.recoverySteps[i];
  }
  const std::string captured = VantrelISO8601::formatWholeSeconds(capturedAt);
  std::string text = "Vantrel Support Diagnostic\nCode: " + d.code + "\nSummary: " + d.summary +
                     "\nRoute: " + std::string(route) + "\nController app: " + std::string(controllerApp) +
                     "\nCaptured at: " + captured;
  text += "\n\nHost name: " + hostFact(device, &Device::name);
  text += "\nHost hostname: " + hostFact(device, &Device::hostname);
  text += "\nHost platform: " + hostFact(device, &Device::platform);
  text += "\nHost agent version: " + hostFact(device, &Device::agentVersion);
  text += "\nHost OS: " + hostFact(device, &Device::osVersion);
  text += "\nHost status: " + hostFact(device, &Device::status);
  text += "\n\nRecommended fix:\n" + fix;
  text += "\n\nHelp:\n" + d.helpURLString;
  text +=
      "\n\nPrivacy note: Vantrel did not include controller tokens, pairing codes, passwords, clipboard contents, "
      "request bodies, or screen contents in this diagnostic.";
  text += "\n\nFull message:\n" + std::string(message);
  d.copyText = text;
  d.supportBody = text;
  d.supportSubject = "Vantrel support: " + d.code;
  return d;
}

std::optional<std::string> VantrelSupportDiagnostic::supportMailURL() const { return supportMailURL(kSupportMailbox); }

std::optional<std::string> VantrelSupportDiagnostic::supportMailURL(std::string_view mailbox) const {
  // One local part and one domain of address characters: a mailbox from a
  // setting must not smuggle in more recipients or query items.
  const auto at = mailbox.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == mailbox.size() ||
      mailbox.find('@', at + 1) != mailbox.npos) {
    return std::nullopt;
  }
  for (const char c : mailbox) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '@' && !isURLUnreserved(byte) && c != '+') return std::nullopt;
  }
  return "mailto:" + std::string(mailbox) + "?subject=" + percentEncodedQueryComponent(supportSubject) +
         "&body=" + percentEncodedQueryComponent(supportBody);
}

std::string accountVerificationFailureMessage(std::string_view detail) {
  const std::string text = asciiLowercased(detail);
  const std::string api(kHostedAPIHostName);
  for (std::string_view code : {kMissingAccountSessionToken, std::string_view("host_account_sign_in_required"),
                                std::string_view("account_session_invalid"), std::string_view("account_mismatch")}) {
    if (contains(text, code)) return std::string(kAccountsNotSignedIn);
  }
  if (contains(text, "localaccountdirectaccess") && contains(text, "/v1/local/account-direct-access")) {
    return "Could not verify this Mac through your account. " + std::string(detail) +
           " Local Network can still work with the Mac's Local Pairing Code.";
  }
  if (contains(text, "http 404") && contains(text, "route endpoint")) {
    return "Could not verify this Mac through your account because the account-route endpoint returned HTTP 404. "
           "Local Network can still work with the Mac's Local Pairing Code. Update or reinstall Vantrel on the host "
           "Mac. " +
           manualUpdateGuidance() +
           " If the host already shows a current version, quit stale Vantrel processes and confirm the running app "
           "is the newly installed copy. If diagnostics also say " +
           api +
           "/healthz is not vantrel-api, fix the control-plane API deployment before relying on account "
           "verification.";
  }
  for (std::string_view phrase :
       {"internet connection appears offline", "internet connection appears be offline",
        "internet connection appears to be offline", "control-api", "vantrel-api", "account api"}) {
    if (contains(text, phrase)) {
      return "Could not verify this Mac through your account because the hosted Control Plane API at " + api +
             " is unavailable or not serving vantrel-api. Local Network can still work with the Local Pairing Code "
             "shown on the host Mac. Run scripts/diagnose-mac-agent-state.sh on both Macs; if local checks are "
             "healthy, fix " +
             api + " before relying on account-based verification.";
    }
  }
  return "Could not verify this Mac through your account. Enter the Mac's Local Pairing Code instead. " +
         std::string(detail);
}

std::string localAccountVerificationMessage(const LocalNetworkMac& mac) {
  auto it = mac.device.capabilities.find("localAccountDirectAccess");
  if (it != mac.device.capabilities.end() && it->second == JSONValue::boolean(true)) {
    return mac.device.name +
           " is nearby, but Vantrel cannot verify it belongs to this signed-in account. Confirm both devices are "
           "signed in to the same account and retry, or enter the Mac's Local Pairing Code.";
  }
  return accountRouteCapabilityFixMessage(mac.device.name, mac.hostName, mac.device.agentVersion);
}

bool normalizedSessionStatusPhrase(std::string_view message) {
  const std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(message));
  if (text.empty() || text == "session ended" || isCancellationMessage(text)) return false;
  if (text.ends_with("session active") || contains(text, "session already active")) return false;
  if (text.starts_with("session requested. waiting for mac agent") || text.starts_with("session requested. try")) {
    return false;
  }
  return text != "live iphone mic is sending to mac." && text != "live mic muted";
}

bool isStatusReportMessage(std::string_view message) {
  const std::string text = asciiLowercased(trimmedWhitespaceAndNewlines(message));
  if (text.empty()) return false;
  // Waiting is not failing, whatever the inspection that met it says first;
  // nor is the owner's refusal, which no fix on either machine undoes.
  for (auto decision :
       {VantrelLocalAuthorizationError::awaitingOwnerApproval, VantrelLocalAuthorizationError::ownerApprovalRefused}) {
    if (contains(text, asciiLowercased(errorDescription(decision)))) return true;
  }
  for (std::string_view done :
       {"security monitor refreshed", "codex snapshot refreshed", "switcher refreshed", "controller registered",
        "security log retention updated", "codex archives loaded", "codex conversation loaded", "prompt sent to codex",
        "prompt pasted into codex", "account active", "session disconnected"}) {
    if (text == done) return true;
  }
  for (std::string_view start :
       {"direct access locked down.", "approved ", "trusted ", "blocked ", "unblocked ", "uploaded ",
        "local pairing code loaded.", "private mesh url loaded.", "local authorization v2 command channel ready.",
        "restoring session after iphone sleep", "session requested.", "direct token rotated.", "copy sent.",
        "quality set to "}) {
    if (text.starts_with(start)) return true;
  }
  // What a copy or paste came to is its outcome, not a fault: nothing
  // selected, nothing to paste, the text copied.
  for (std::string_view outcome : {" has no selected text to copy.", " has no text to paste.", " has no text to send.",
                                   " clipboard has no text to copy yet."}) {
    if (text.ends_with(outcome)) return true;
  }
  return text.ends_with(" sent") || text.ends_with(" sent to target") || text.ends_with(" pasted into target") ||
         text.ends_with(" clipboard copied to controller");
}

}  // namespace vantrel
