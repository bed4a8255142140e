#pragma once
// The support card behind a failed route: a code, a summary, recovery steps,
// a help link and a copyable report, matched by plain substrings of the
// failure text; beside it the texts for failed same-account verification and
// the filter that decides whether a status line is worth showing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/Devices.h"

namespace vantrel {

struct LocalNetworkMac;

struct VantrelSupportDiagnostic {
  std::string code;
  std::string summary;
  std::vector<std::string> recoverySteps;
  std::string helpURLString;
  std::string fullMessage;
  std::string copyText;
  std::string supportSubject;
  std::string supportBody;

  static VantrelSupportDiagnostic make(std::string_view message, const std::optional<Device>& device,
                                       std::string_view route, std::string_view controllerApp,
                                       std::chrono::system_clock::time_point capturedAt);
  // "mailto:" the support mailbox with the subject and body as encoded query items.
  std::optional<std::string> supportMailURL() const;
  // The same to another mailbox; absent when `mailbox` is not one address.
  std::optional<std::string> supportMailURL(std::string_view mailbox) const;
  friend bool operator==(const VantrelSupportDiagnostic&, const VantrelSupportDiagnostic&) = default;
};

std::string supportDiagnosticCode(std::string_view message);
std::string supportDiagnosticSummary(std::string_view message, std::string_view code);
std::vector<std::string> supportDiagnosticRecoverySteps(std::string_view code);
std::string supportDiagnosticHelpURL(std::string_view code);
// The reason code of an account session that is not there: on either Mac,
// or, said by the controller itself, on this one.
inline constexpr std::string_view kMissingAccountSessionToken = "missing_account_session_token";
// What `accountVerificationFailureMessage` says for such a code.
inline constexpr std::string_view kAccountsNotSignedIn =
    "Could not verify this Mac through your account because one of these Macs is not signed into the same active "
    "Vantrel account. Open Vantrel on both Macs, sign in or refresh the account panel, then try again. Local Network "
    "can still work with the Local Pairing Code shown on the host Mac.";
std::string accountVerificationFailureMessage(std::string_view detail);
std::string localAccountVerificationMessage(const LocalNetworkMac& mac);
// True when the status line deserves a place on screen.
bool normalizedSessionStatusPhrase(std::string_view message);
// A report of the model's own that something went through or is under way
// ("Security monitor refreshed", "Click sent", waiting for the owner's
// approval): a plain status line, never a fault with a fix to follow.
bool isStatusReportMessage(std::string_view message);

}  // namespace vantrel
