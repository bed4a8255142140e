#include "controller/routes/ModelError.h"

#include <algorithm>

#include "controller/routes/SupportDiagnostic.h"
#include "core/localauth/Establishment.h"
#include "core/util/Text.h"

namespace vantrel {
namespace {

std::string lowered(std::string_view text) { return asciiLowercased(text); }

}  // namespace

std::string VantrelRouteError::errorDescription() const {
  switch (kind_) {
    case Kind::sameAccountLocalAuthorizationFailed: return accountRouteFailureMessage(message_);
    case Kind::missingControllerToken: return "Choose a local Mac or save a Private Mesh route.";
    case Kind::missingLocalPairingCode:
      return "Sign in on both Macs for account-based Local Network control. Local Pairing Code is only a fallback "
             "when account sign-in is unavailable.";
    case Kind::localOnlyRequiresLocalMac:
      return "Local Only is selected. Choose a local Mac on this Wi-Fi or switch the connection policy.";
    case Kind::invalidDirectInternetURL:
      return "Enter a valid private route URL, for example https://office-mac.tailnet-name.ts.net.";
    case Kind::missingDirectAccessToken:
      return "Private route access is not saved for this Mac yet. Save it once while on the same Wi-Fi.";
    case Kind::directAccessRevokedOnMac:
      return "Direct access was revoked on this Mac, so the saved route was not renewed. Save the route again from "
             "this Wi-Fi to turn it back on.";
    case Kind::directInternetRequiresHTTPS:
      return "Private route access requires HTTPS. Do not expose the Mac agent over plain HTTP.";
    case Kind::securityMonitorRequiresDirectOrLocal:
      return "Security Monitor is available from the Local or Private Mesh route for this Mac.";
    case Kind::missingHostPublicKey:
      return "The local Host did not provide the key required to protect account authorization.";
  }
  return {};
}

std::string_view errorDescription(LocalNetworkDeviceBrowserError error) {
  switch (error) {
    case LocalNetworkDeviceBrowserError::deviceProbeFailed:
      return "The local Mac did not return a valid device response.";
    case LocalNetworkDeviceBrowserError::deviceIdentityMismatch:
      return "The local Host returned a device id that does not match its device key.";
    case LocalNetworkDeviceBrowserError::deviceIdentityProofInvalid:
      return "The local Host did not prove control of its device key.";
    case LocalNetworkDeviceBrowserError::authorizationV2ProbeFailed:
      return "The local Mac did not return valid Local authorization v2 discovery.";
  }
  return {};
}

std::string_view errorDescription(VantrelScreenFrameError) {
  return "The Mac public key is missing, so encrypted screen frames cannot be opened.";
}
std::string_view errorDescription(VantrelCommandEncryptionError) {
  return "The Mac public key is missing, so commands cannot be encrypted.";
}

URLErrorCode urlErrorCode(const TransferError& error) {
  switch (error.kind) {
    case TransferError::Kind::cancelled: return URLErrorCode::cancelled;
    case TransferError::Kind::timedOut: return URLErrorCode::timedOut;
    case TransferError::Kind::connectionLost: return URLErrorCode::networkConnectionLost;
    case TransferError::Kind::secureConnection: return URLErrorCode::secureConnectionFailed;
    case TransferError::Kind::cannotConnect: {
      // libcurl tells a name that does not resolve and an unreachable
      // network only in its text.
      const std::string text = lowered(error.description);
      if (contains(text, "resolve")) return URLErrorCode::cannotFindHost;
      if (contains(text, "network is unreachable")) return URLErrorCode::notConnectedToInternet;
      return URLErrorCode::cannotConnectToHost;
    }
    case TransferError::Kind::unsupportedURL:
    case TransferError::Kind::tooLarge:
    case TransferError::Kind::other: return URLErrorCode::unknown;
  }
  return URLErrorCode::unknown;
}

const VantrelAPIError* ModelError::apiError() const {
  const auto* plane = as<ControlPlaneError>();
  return plane ? plane->apiError() : nullptr;
}
const TransferError* ModelError::transferError() const {
  const auto* plane = as<ControlPlaneError>();
  return plane ? plane->transferError() : nullptr;
}

std::string ModelError::localizedDescription() const {
  struct Describe {
    std::string operator()(const CancellationError&) const { return "cancelled"; }
    std::string operator()(const VantrelRouteError& e) const { return e.errorDescription(); }
    std::string operator()(LocalNetworkDeviceBrowserError e) const { return std::string(errorDescription(e)); }
    std::string operator()(VantrelLocalAuthorizationError e) const { return std::string(errorDescription(e)); }
    std::string operator()(const ControlPlaneError& e) const { return e.description(); }
    std::string operator()(const TokenStoreError& e) const { return e.description(); }
    std::string operator()(const VantrelNativeAccountLoginFailure& e) const { return e.description(); }
    std::string operator()(const KeyPinningFailure& e) const { return e.description(); }
    std::string operator()(const VantrelLocalDeviceEnrollmentFailure& e) const {
      return std::visit([](const auto& inner) { return inner.description(); }, e);
    }
    std::string operator()(const json::DecodingError& e) const { return e.what(); }
    std::string operator()(const std::string& text) const { return text; }
  };
  return std::visit(Describe{}, cause_);
}

bool isCancellationMessage(std::string_view text) {
  static constexpr std::string_view kPhrases[] = {"cancelled",
                                                  "cancelled.",
                                                  "canceled",
                                                  "canceled.",
                                                  "session cancelled",
                                                  "session canceled",
                                                  "local authentication was cancelled",
                                                  "local authentication was canceled",
                                                  "the request was cancelled.",
                                                  "the request was canceled."};
  return std::find(std::begin(kPhrases), std::end(kPhrases), text) != std::end(kPhrases);
}

bool isCancellationError(const ModelError& error) {
  if (error.as<CancellationError>()) return true;
  if (const auto* transfer = error.transferError(); transfer && urlErrorCode(*transfer) == URLErrorCode::cancelled) {
    return true;
  }
  return isCancellationMessage(lowered(trimmedWhitespaceAndNewlines(error.localizedDescription())));
}

bool isUnreachableNetworkError(const ModelError& error) {
  if (const auto* api = error.apiError()) {
    if (api->kind() != VantrelAPIError::Kind::httpStatus) return false;
    const int status = api->statusCode();
    return status == 404 || status == 502 || status == 503 || status == 504;
  }
  if (const auto* transfer = error.transferError()) {
    switch (urlErrorCode(*transfer)) {
      case URLErrorCode::cannotFindHost:
      case URLErrorCode::cannotConnectToHost:
      case URLErrorCode::networkConnectionLost:
      case URLErrorCode::notConnectedToInternet:
      case URLErrorCode::timedOut: return true;
      default: return false;
    }
  }
  return false;
}

bool isLocalReachabilityURLErrorCode(URLErrorCode code) {
  return code == URLErrorCode::cannotFindHost || code == URLErrorCode::cannotConnectToHost ||
         code == URLErrorCode::networkConnectionLost || code == URLErrorCode::notConnectedToInternet ||
         code == URLErrorCode::timedOut;
}

bool isLocalMacUnreachableError(const ModelError& error) {
  if (const auto* transfer = error.transferError()) return isLocalReachabilityURLErrorCode(urlErrorCode(*transfer));
  const std::string text = lowered(error.localizedDescription());
  for (std::string_view phrase : {"internet connection appears to be offline", "not connected to the internet",
                                  "network connection was lost", "timed out", "could not connect to the server"}) {
    if (contains(text, phrase)) return true;
  }
  return false;
}

namespace {

constexpr std::string_view kTargetNotSignedIn =
    "This Mac's Vantrel agent is not signed in to a Vantrel account, so it cannot verify account-based control. Open "
    "Vantrel on the Mac and log in to the same account, or pair locally using the pairing code shown on the Mac.";
constexpr std::string_view kAccountNotVerified =
    "This Mac could not verify your Vantrel account session. Sign in again on this device, make sure the Mac can "
    "reach the internet, or pair locally using the pairing code shown on the Mac.";
constexpr std::string_view kAccountMismatch =
    "This Mac's agent is signed in to a different Vantrel account. Sign in with the same account on both devices, or "
    "pair locally using the pairing code shown on the Mac.";
constexpr std::string_view kPairingCodeMismatch =
    "The saved pairing code no longer matches this Mac. Enter the pairing code shown in the Vantrel Mac agent to pair "
    "again.";

}  // namespace

std::optional<std::string> accountRouteRejectionMessage(const ModelError& error) {
  const auto* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus || api->statusCode() != 401) return std::nullopt;
  const std::string& message = api->message();
  if (contains(message, "target_account_not_signed_in")) return std::string(kTargetNotSignedIn);
  if (contains(message, "account_token_not_verified") || contains(message, "account_verification_unavailable") ||
      contains(message, "account_token_missing") || contains(message, "account_user_missing")) {
    return std::string(kAccountNotVerified);
  }
  if (contains(message, "account_mismatch")) return std::string(kAccountMismatch);
  if (contains(message, "invalid_local_pairing_code")) return std::string(kPairingCodeMismatch);
  return std::nullopt;
}

bool carriesKnownRefusal(std::string_view message) {
  for (std::string_view answer :
       {kTargetNotSignedIn, kAccountNotVerified, kAccountMismatch, kPairingCodeMismatch, kAccountsNotSignedIn}) {
    if (contains(message, answer)) return true;
  }
  using E = VantrelLocalAuthorizationError;
  for (E decision :
       {E::awaitingOwnerApproval, E::ownerApprovalRefused, E::ownerApprovalQueueFull, E::ownerApprovalsUnavailable}) {
    if (contains(message, errorDescription(decision))) return true;
  }
  return false;
}

std::optional<VantrelLocalAuthorizationError> ownerApprovalDecision(const ModelError& error) {
  using E = VantrelLocalAuthorizationError;
  if (const auto* own = error.as<E>()) {
    if (*own == E::awaitingOwnerApproval || *own == E::ownerApprovalRefused || *own == E::ownerApprovalQueueFull ||
        *own == E::ownerApprovalsUnavailable) {
      return *own;
    }
    return std::nullopt;
  }
  const auto* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus || api->statusCode() != 403) return std::nullopt;
  const auto reason = api->serverMessage();
  if (!reason) return std::nullopt;
  const auto guidance = approvalGuidanceFromRawValue(*reason);
  if (!guidance) return std::nullopt;
  return errorForGuidance(*guidance);
}

bool isAwaitingOwnerApprovalError(const ModelError& error) {
  return error.apiError() &&
         ownerApprovalDecision(error) == std::optional(VantrelLocalAuthorizationError::awaitingOwnerApproval);
}

bool isAccountRouteFailure(const ModelError& error) {
  const auto* route = error.as<VantrelRouteError>();
  return route && route->kind() == VantrelRouteError::Kind::sameAccountLocalAuthorizationFailed;
}

bool isPairingCodeNeededWithoutAccount(const ModelError& error) {
  return isAccountRouteFailure(error) && error.as<VantrelRouteError>()->message() == kMissingAccountSessionToken;
}

std::string localMacInspectionFailureMessage(std::string_view name, const ModelError& error) {
  std::string trimmed(trimmedWhitespaceAndNewlines(name));
  if (trimmed.empty()) trimmed = "this Mac";
  std::string reason;
  if (isLocalMacUnreachableError(error)) {
    reason =
        "Vantrel could not reach this Mac over Local Network or Private Mesh. Confirm the Mac agent is running, "
        "both Macs are on the same Wi-Fi or Tailscale/Private Mesh, macOS Local Network permission is allowed, "
        "and firewall or VPN rules are not blocking the agent.";
  } else if (const auto decision = ownerApprovalDecision(error)) {
    reason = errorDescription(*decision);
  } else if (auto rejection = accountRouteRejectionMessage(error)) {
    reason = *rejection;
  } else {
    reason = error.localizedDescription();
  }
  return "Could not inspect local Mac (" + trimmed + "). " + reason;
}

bool isInvalidDirectAccessTokenError(const ModelError& error) {
  const auto* api = error.apiError();
  if (!api || api->kind() != VantrelAPIError::Kind::httpStatus || api->statusCode() != 401) return false;
  return contains(lowered(api->message()), "invalid_direct_access_token");
}

bool isAccountRouteMissingFailure(const std::optional<std::string>& message) {
  if (!message) return false;
  const std::string text = lowered(*message);
  if (contains(text, "localaccountdirectaccess") && contains(text, "/v1/local/account-direct-access")) return true;
  if (contains(text, "could not verify this mac through your account")) return true;
  return contains(text, "account-route endpoint returned http 404") &&
         contains(text, "update or reinstall vantrel on the host mac");
}

std::string macAgentDownloadAddress() { return std::string(kProductWebOrigin) + "/api/download/mac"; }

const std::string& manualUpdateGuidance() {
  static const std::string text =
      "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and reopen "
      "it. The installed app path is " +
      std::string(kInstalledAppPath) + ". If update recovery blocks the download or another retry, inspect " +
      std::string(kUpdateLogPath) + " before retrying.";
  return text;
}

std::vector<std::string> missingHostPermissionNames(const Device& device) {
  std::vector<std::string> names;
  if (!contains(lowered(trimmedWhitespaceAndNewlines(device.platform)), "mac")) return names;
  if (device.capabilities.empty()) return names;
  auto isFalse = [&](const char* key) {
    auto it = device.capabilities.find(key);
    if (it == device.capabilities.end()) return false;
    auto flag = it->second.asBool();
    return flag && !*flag;
  };
  if (isFalse("screenCapture")) names.push_back("Screen Recording");
  if (isFalse("accessibility")) names.push_back("Accessibility");
  if (names.empty() && isFalse("screenControl")) names.push_back("Mac host permissions");
  return names;
}

std::optional<std::string> missingHostPermissionsMessage(const Device& device) {
  auto names = missingHostPermissionNames(device);
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
  return device.name + " needs " + joined +
         " before Vantrel can start a live session. Open Vantrel on that Mac and finish Mac setup.";
}

std::vector<std::string> capabilityStringList(std::string_view key, const JSONObject& capabilities) {
  std::vector<std::string> out;
  auto it = capabilities.find(std::string(key));
  if (it == capabilities.end()) return out;
  const JSONArray* array = it->second.asArray();
  if (!array) return out;
  for (const JSONValue& element : *array) {
    if (const std::string* text = element.asString()) out.push_back(*text);
  }
  return out;
}

std::string accountRouteCapabilityFixMessage(std::string_view name, std::string_view hostName,
                                             const std::optional<std::string>& agentVersion) {
  std::string text = "The host Mac " + std::string(name) + " (" + std::string(hostName);
  if (agentVersion) {
    std::string_view version = trimmedWhitespaceAndNewlines(*agentVersion);
    if (!version.empty()) text += "; agent " + std::string(version);
  }
  text +=
      ") is online but is missing the current local account-route capability localAccountDirectAccess. On that host "
      "Mac, download the same-origin Vantrel DMG manually from ";
  text += macAgentDownloadAddress();
  text += "; Vantrel will not install it automatically. Quit every stale VantrelMacAgent process. ";
  text += manualUpdateGuidance();
  text +=
      " Then run scripts/diagnose-mac-agent-state.sh on the host and this controller Mac. A healthy empty "
      "compatibility probe to /v1/local/account-direct-access returns HTTP 400, 401, or 403, not HTTP 404.";
  return text;
}

std::string accountRouteFailureMessage(std::string_view message) { return accountVerificationFailureMessage(message); }

}  // namespace vantrel
