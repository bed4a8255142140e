#pragma once
// How the controller model fails: its own route errors, the errors of the
// local probes, and every lower error it passes on (API client, transfer,
// token store, sign-in, pinning, enrollment, local authorization), with the
// classifiers that decide how a failure is treated.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/NativeAccountSignIn.h"
#include "core/approval/KeyPinning.h"
#include "core/localauth/LegacyDeviceProof.h"
#include "core/localauth/LocalAuthorizationV2.h"
#include "core/model/Devices.h"
#include "core/services/APIError.h"
#include "core/storage/TokenStore.h"
#include "core/util/Result.h"

namespace vantrel {

class VantrelRouteError {
 public:
  enum class Kind {
    sameAccountLocalAuthorizationFailed,
    missingControllerToken,
    missingLocalPairingCode,
    localOnlyRequiresLocalMac,
    invalidDirectInternetURL,
    missingDirectAccessToken,
    directAccessRevokedOnMac,
    directInternetRequiresHTTPS,
    securityMonitorRequiresDirectOrLocal,
    missingHostPublicKey,
  };
  VantrelRouteError(Kind kind) : kind_(kind) {}  // NOLINT: a case reads as its error
  static VantrelRouteError sameAccountLocalAuthorizationFailed(std::string message) {
    VantrelRouteError error(Kind::sameAccountLocalAuthorizationFailed);
    error.message_ = std::move(message);
    return error;
  }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string errorDescription() const;

 private:
  Kind kind_;
  std::string message_;
};

enum class LocalNetworkDeviceBrowserError {
  deviceProbeFailed,
  deviceIdentityMismatch,
  deviceIdentityProofInvalid,
  authorizationV2ProbeFailed,
};
std::string_view errorDescription(LocalNetworkDeviceBrowserError error);

enum class VantrelScreenFrameError { missingAgentPublicKey };
enum class VantrelCommandEncryptionError { missingAgentPublicKey };
std::string_view errorDescription(VantrelScreenFrameError error);
std::string_view errorDescription(VantrelCommandEncryptionError error);

// The URL loading error kinds the classifiers speak of, read from a
// transfer failure by its kind and, where the kind is too coarse, its text.
enum class URLErrorCode {
  cancelled,
  cannotFindHost,
  cannotConnectToHost,
  networkConnectionLost,
  notConnectedToInternet,
  timedOut,
  secureConnectionFailed,
  unknown,
};
URLErrorCode urlErrorCode(const TransferError& error);

// A task ended by cancellation.
struct CancellationError {};

class ModelError {
 public:
  using Cause =
      std::variant<CancellationError, VantrelRouteError, LocalNetworkDeviceBrowserError, VantrelLocalAuthorizationError,
                   ControlPlaneError, TokenStoreError, VantrelNativeAccountLoginFailure, KeyPinningFailure,
                   VantrelLocalDeviceEnrollmentFailure, json::DecodingError, std::string>;

  ModelError() = default;
  ModelError(CancellationError e) : cause_(e) {}                                                            // NOLINT
  ModelError(VantrelRouteError e) : cause_(std::move(e)) {}                                                 // NOLINT
  ModelError(VantrelRouteError::Kind e) : cause_(VantrelRouteError(e)) {}                                   // NOLINT
  ModelError(LocalNetworkDeviceBrowserError e) : cause_(e) {}                                               // NOLINT
  ModelError(VantrelLocalAuthorizationError e) : cause_(e) {}                                               // NOLINT
  ModelError(ControlPlaneError e) : cause_(std::move(e)) {}                                                 // NOLINT
  ModelError(VantrelAPIError e) : cause_(ControlPlaneError(std::move(e))) {}                                // NOLINT
  ModelError(TransferError e) : cause_(ControlPlaneError(std::move(e))) {}                                  // NOLINT
  ModelError(TokenStoreError e) : cause_(std::move(e)) {}                                                   // NOLINT
  ModelError(VantrelNativeAccountLoginFailure e) : cause_(std::move(e)) {}                                  // NOLINT
  ModelError(VantrelNativeAccountLoginError e) : cause_(VantrelNativeAccountLoginFailure(std::move(e))) {}  // NOLINT
  ModelError(KeyPinningFailure e) : cause_(std::move(e)) {}                                                 // NOLINT
  ModelError(VantrelLocalDeviceEnrollmentFailure e) : cause_(std::move(e)) {}                               // NOLINT
  ModelError(json::DecodingError e) : cause_(std::move(e)) {}                                               // NOLINT
  // A failure described by its text alone.
  static ModelError described(std::string text) { return ModelError(std::move(text)); }

  const Cause& cause() const { return cause_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&cause_);
  }
  const VantrelAPIError* apiError() const;
  const TransferError* transferError() const;

  // The user-facing text.
  std::string localizedDescription() const;

 private:
  explicit ModelError(std::string text) : cause_(std::move(text)) {}
  Cause cause_;
};

template <class T>
using ModelResult = Result<T, ModelError>;
using ModelStatus = Status<ModelError>;

// ---- classifiers ----
bool isCancellationMessage(std::string_view text);
bool isCancellationError(const ModelError& error);
bool isUnreachableNetworkError(const ModelError& error);
bool isLocalReachabilityURLErrorCode(URLErrorCode code);
bool isLocalMacUnreachableError(const ModelError& error);
std::optional<std::string> accountRouteRejectionMessage(const ModelError& error);
// The host holds this controller's key until its owner approves it (HTTP 403
// "controller_key_awaiting_owner_approval").
bool isAwaitingOwnerApprovalError(const ModelError& error);
// The owner's decision on this controller's key that turned `error` away:
// waiting, refused, no room in the queue or approvals unreadable, whether it
// came as the local API's HTTP 403 reason or as a version-2 answer.
std::optional<VantrelLocalAuthorizationError> ownerApprovalDecision(const ModelError& error);
std::string localMacInspectionFailureMessage(std::string_view name, const ModelError& error);
// The controller has neither an account nor a code for the host: the
// account route was never open to it and the code is the way in, no fault.
bool isPairingCodeNeededWithoutAccount(const ModelError& error);
// The account route could not verify the host (any reason, the account's
// own included): a Local Pairing Code is the way left.
bool isAccountRouteFailure(const ModelError& error);
// True when `message` holds one of the host's own refusals above (an
// account-route rejection or its owner's decision on this key), or the
// accounts' verdict that one Mac is not signed in: the failure is not a host
// that did not answer, however the message begins.
bool carriesKnownRefusal(std::string_view message);
bool isInvalidDirectAccessTokenError(const ModelError& error);
bool isAccountRouteMissingFailure(const std::optional<std::string>& message);

// ---- messages ----
// Where the product's pages live; the fix texts and the support card link there.
inline constexpr std::string_view kProductWebOrigin = "https://vantrel.app";
inline constexpr std::string_view kSupportMailbox = "support@vantrel.app";
inline constexpr std::string_view kHostedAPIHostName = "api.vantrel.app";
// The domain suffix under which the private mesh names its hosts.
inline constexpr std::string_view kPrivateMeshNameSuffix = ".ts.net";
std::string macAgentDownloadAddress();
// The manual update guidance of the Mac agent's recovery contract.
const std::string& manualUpdateGuidance();
inline constexpr std::string_view kInstalledAppPath = "/Applications/VantrelMacAgent.app";
inline constexpr std::string_view kUpdateLogPath = "~/Library/Logs/Vantrel/mac-agent-update.log";

std::vector<std::string> missingHostPermissionNames(const Device& device);
std::optional<std::string> missingHostPermissionsMessage(const Device& device);
std::vector<std::string> capabilityStringList(std::string_view key, const JSONObject& capabilities);
std::string accountRouteCapabilityFixMessage(std::string_view name, std::string_view hostName,
                                             const std::optional<std::string>& agentVersion);
// The explanation shown for a failed same-account verification of a host.
std::string accountRouteFailureMessage(std::string_view message);

}  // namespace vantrel
