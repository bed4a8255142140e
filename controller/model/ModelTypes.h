#pragma once
// The small value types of the controller model: the user's pointer, click
// and quality choices, the route kinds offered, pinned launcher items, app
// profiles, readiness reports, phone media uploads and the screen and account
// states. Text-valued enumerations build only from their exact raw value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/NativeAccountRecords.h"
#include "core/json/Json.h"
#include "core/model/Account.h"
#include "core/realtime/ConnectionPolicy.h"
#include "core/realtime/InputCommandKind.h"
#include "core/realtime/JSONValue.h"
#include "core/util/Bytes.h"

namespace vantrel {

// Said once a version-2 command channel to a local host is bound; the detail
// screen keeps showing it while that channel is the host's only session.
inline constexpr std::string_view kCommandChannelReadyMessage =
    "Local authorization v2 command channel ready. Screen and signaling remain on the existing transport during "
    "rollout.";

enum class PointerMode { screen, trackpad };
std::string_view rawValue(PointerMode mode);
std::optional<PointerMode> pointerModeFromRawValue(std::string_view text);

enum class ClickMode { click, doubleClick, rightClick, drag };
std::string_view rawValue(ClickMode mode);
std::optional<ClickMode> clickModeFromRawValue(std::string_view text);
std::string_view buttonName(ClickMode mode);
int clickCount(ClickMode mode);

enum class VideoQuality { automatic, native, p2160, p1440, p1080, p720, p480, p360, p240 };
inline constexpr VideoQuality kAllVideoQualities[] = {
    VideoQuality::automatic, VideoQuality::native, VideoQuality::p2160, VideoQuality::p1440, VideoQuality::p1080,
    VideoQuality::p720,      VideoQuality::p480,   VideoQuality::p360,  VideoQuality::p240};
std::string_view rawValue(VideoQuality quality);
std::optional<VideoQuality> videoQualityFromRawValue(std::string_view text);
std::string_view title(VideoQuality quality);
std::string_view detailText(VideoQuality quality);
std::optional<int> maxHeight(VideoQuality quality);
// "Quality set to " and the title.
std::string qualityStatusText(VideoQuality quality);

enum class ConnectionRouteKind { localNetwork, privateMesh, vpsRelay };
std::string_view rawValue(ConnectionRouteKind kind);
std::optional<ConnectionRouteKind> connectionRouteKindFromRawValue(std::string_view text);
std::string_view title(ConnectionRouteKind kind);
std::string_view shortTitle(ConnectionRouteKind kind);
std::string_view detailText(ConnectionRouteKind kind);
std::string_view systemImage(ConnectionRouteKind kind);
// The relay kind offers no relay: it maps to directPreferred.
VantrelConnectionPolicy connectionPolicy(ConnectionRouteKind kind);

enum class TravelReadinessStatus { ready, warning, blocked, untested };
std::string_view rawValue(TravelReadinessStatus status);
std::optional<TravelReadinessStatus> travelReadinessStatusFromRawValue(std::string_view text);

struct PinnedLauncherItem {
  enum class Kind { app, window };
  Kind kind = Kind::app;
  std::string key;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> appName;
  std::optional<std::string> windowId;
  std::optional<std::string> windowKind;
  std::optional<std::string> url;
  std::optional<std::int64_t> browserWindowIndex;
  std::optional<std::int64_t> browserTabIndex;
  std::optional<std::string> category;

  // The kind's raw value, ":" and the key.
  std::string id() const;
  static PinnedLauncherItem fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PinnedLauncherItem&, const PinnedLauncherItem&) = default;
};
std::string_view rawValue(PinnedLauncherItem::Kind kind);

struct AppProfile {
  enum class Template { generic, codex };
  std::string id;
  std::string displayName;
  std::string shortName;
  std::string appName;
  std::vector<std::string> bundleIdentifiers;
  std::vector<std::string> aliases;
  std::string category;
  std::string systemImage;
  std::string accentName;
  std::string independentNotice;
  Template profileTemplate = Template::generic;
  friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

struct TravelReadinessCheck {
  std::string title;
  TravelReadinessStatus status = TravelReadinessStatus::untested;
  std::string detail;
  std::string systemImage;
  const std::string& id() const { return title; }
};

struct TravelReadinessReport {
  std::string title;
  std::string summary;
  std::string checkedAt;
  std::vector<TravelReadinessCheck> checks;
};

struct PhoneMediaUploadRequest {
  std::string id;
  std::string fileName;
  std::string contentType;
  Bytes data;
  std::size_t byteCount() const { return data.size(); }
};

struct PhoneMediaUploadResult {
  std::string id;
  std::string fileName;
  std::string path;
  std::int64_t byteLength = 0;
  std::string contentType;
  std::optional<std::string> createdAt;
  friend bool operator==(const PhoneMediaUploadResult&, const PhoneMediaUploadResult&) = default;
};

// The model's overall state; equal when the case and any message are equal.
struct ScreenState {
  enum class Kind { error, loading, needsSetup, ready };
  Kind kind = Kind::loading;
  std::string message;  // error only
  static ScreenState error(std::string message) { return {Kind::error, std::move(message)}; }
  static ScreenState loading() { return {Kind::loading, {}}; }
  static ScreenState needsSetup() { return {Kind::needsSetup, {}}; }
  static ScreenState ready() { return {Kind::ready, {}}; }
  friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

struct AccountConnectionState {
  enum class Kind { unavailable, signedOut, loading, signedIn };
  Kind kind = Kind::signedOut;
  std::string message;  // unavailable only
  static AccountConnectionState unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
  static AccountConnectionState signedOut() { return {Kind::signedOut, {}}; }
  static AccountConnectionState loading() { return {Kind::loading, {}}; }
  static AccountConnectionState signedIn() { return {Kind::signedIn, {}}; }
  friend bool operator==(const AccountConnectionState&, const AccountConnectionState&) = default;
};

struct AccountReplacementConfirmation {
  std::string currentAccount;
  std::string incomingAccount;
  friend bool operator==(const AccountReplacementConfirmation&, const AccountReplacementConfirmation&) = default;
};

struct PrivateMeshReadinessRequest {
  std::string deviceId;
  std::string id;
  friend bool operator==(const PrivateMeshReadinessRequest&, const PrivateMeshReadinessRequest&) = default;
};

struct PrivateMeshAutofillFailure {
  std::string deviceId;
  std::string message;
};

struct LocalPairingCodeEntry {
  std::string deviceId;
  std::string code;
};

struct PendingAccountReplacement {
  std::string accessToken;
  VantrelNativeAccountSessionBinding binding;
  VantrelNativeAccountAuthorizationUser incomingUser;
  bool hadSavedToken = false;
};

}  // namespace vantrel
