#pragma once
// Phone host mode: a phone broadcasts its screen and uploads sealed JPEG
// frames to a desktop running the agent, which shows the latest frame with a
// snapshot of the broadcast. This is the vocabulary both ends share (the
// mode switch, enumerations, command types, shared setting names) and the
// JSON records of the phone-host routes.
//
// Enumerations code as their wire string, which equals the case name; they
// are built from text by exact, case-sensitive match. Records keep dates and
// quality preset names as plain text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/identity/SessionCrypto.h"
#include "core/json/Json.h"
#include "core/model/Commands.h"
#include "core/settings/SettingsStore.h"
#include "core/util/Environment.h"

namespace vantrel {

// ---- enumerations ----

class VantrelDeviceRole {
 public:
  enum Value : std::uint8_t { desktopHost, phoneHost, desktopController };
  static constexpr std::size_t kCount = 3;

  constexpr VantrelDeviceRole(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }          // NOLINT
  std::string_view rawValue() const;
  std::string_view title() const;
  static std::optional<VantrelDeviceRole> fromRawValue(std::string_view text);
  static const std::array<VantrelDeviceRole, kCount>& allCases();

 private:
  Value value_;
};

class PhoneBroadcastState {
 public:
  enum Value : std::uint8_t { unavailable, ready, waitingForReplayKitConsent, broadcasting, paused, stopped, failed };
  static constexpr std::size_t kCount = 7;

  constexpr PhoneBroadcastState(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }            // NOLINT
  std::string_view rawValue() const;
  std::string_view title() const;
  static std::optional<PhoneBroadcastState> fromRawValue(std::string_view text);
  static const std::array<PhoneBroadcastState, kCount>& allCases();

 private:
  Value value_;
};

class PhoneHostStreamHealth {
 public:
  enum Value : std::uint8_t { waiting, live, slow, stale, stopped, failed };
  static constexpr std::size_t kCount = 6;

  constexpr PhoneHostStreamHealth(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }              // NOLINT
  std::string_view rawValue() const;
  std::string_view title() const;
  static std::optional<PhoneHostStreamHealth> fromRawValue(std::string_view text);
  static const std::array<PhoneHostStreamHealth, kCount>& allCases();

 private:
  Value value_;
};

// Frame rate and JPEG quality do not rise together: smooth trades clarity
// for rate, crisp the other way round.
class PhoneHostQualityPreset {
 public:
  enum Value : std::uint8_t { lowData, balanced, smooth, crisp };
  static constexpr std::size_t kCount = 4;

  constexpr PhoneHostQualityPreset(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }               // NOLINT
  std::string_view rawValue() const;
  std::string_view id() const { return rawValue(); }
  std::string_view title() const;
  std::string_view detail() const;
  double targetFramesPerSecond() const;
  // Compression quality on the encoders' 0...1 scale.
  double jpegQuality() const;
  static std::optional<PhoneHostQualityPreset> fromRawValue(std::string_view text);
  static const std::array<PhoneHostQualityPreset, kCount>& allCases();

 private:
  Value value_;
};

class PhoneViewerCapability {
 public:
  enum Value : std::uint8_t {
    screenView,
    systemAudio,
    microphoneAudio,
    localClipboard,
    mediaTransfer,
    appleIPhoneMirroring,
    externalKeyboardPointerBridge,
    inAppControls,
  };
  static constexpr std::size_t kCount = 8;

  constexpr PhoneViewerCapability(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }              // NOLINT
  std::string_view rawValue() const;
  std::string_view title() const;
  static std::optional<PhoneViewerCapability> fromRawValue(std::string_view text);
  static const std::array<PhoneViewerCapability, kCount>& allCases();

 private:
  Value value_;
};

// ---- constants ----

// The `type` of the phone-host remote commands.
namespace PhoneHostCommandType {
inline constexpr std::string_view snapshot = "phone_host_snapshot";
inline constexpr std::string_view startBroadcast = "phone_host_start_broadcast";
inline constexpr std::string_view stopBroadcast = "phone_host_stop_broadcast";
inline constexpr std::string_view revokeViewer = "phone_host_revoke_viewer";
inline constexpr std::string_view viewerOpen = "phone_viewer_open";
inline constexpr std::string_view viewerControlCapability = "phone_viewer_control_capability";
}  // namespace PhoneHostCommandType

// What the phone app hands its broadcast extension through their shared
// application-group defaults. The desktop reads and writes none of them.
namespace PhoneHostBroadcastConfig {
inline constexpr std::string_view appGroupIdentifier = "group.app.vantrel.phone-host";
inline constexpr std::string_view extensionBundleIdentifier = "app.vantrel.phone.broadcast-upload";
inline constexpr std::string_view baseURLKey = "phoneHost.baseURL";
inline constexpr std::string_view controllerTokenKey = "phoneHost.controllerToken";
inline constexpr std::string_view streamIdKey = "phoneHost.streamId";
inline constexpr std::string_view routeNameKey = "phoneHost.routeName";
inline constexpr std::string_view phoneNameKey = "phoneHost.phoneName";
inline constexpr std::string_view desktopNameKey = "phoneHost.desktopName";
inline constexpr std::string_view desktopPublicKeyKey = "phoneHost.desktopPublicKey";
inline constexpr std::string_view targetFramesPerSecondKey = "phoneHost.targetFramesPerSecond";
inline constexpr std::string_view jpegQualityKey = "phoneHost.jpegQuality";
inline constexpr std::string_view qualityPresetKey = "phoneHost.qualityPreset";
inline constexpr std::string_view updatedAtKey = "phoneHost.updatedAt";
inline constexpr std::string_view lastExtensionStateKey = "phoneHost.lastExtensionState";
inline constexpr std::string_view lastExtensionErrorKey = "phoneHost.lastExtensionError";
}  // namespace PhoneHostBroadcastConfig

namespace VantrelFeatureFlags {
inline constexpr std::string_view phoneHostModeEnvironmentKey = "VANTREL_PHONE_HOST_MODE";
inline constexpr std::string_view phoneHostModeDefaultsKey = "vantrel.phoneHostMode.enabled";

// The shared on/off words; absent, empty and unknown text give no value.
std::optional<bool> parseBooleanWord(std::optional<std::string_view> text);

// A stored user default: a boolean as is, a number → non-zero, text through
// parseBooleanWord; absent or another kind of value gives no value.
std::optional<bool> booleanSettingValue(const std::optional<SettingValue>& value);

// The environment word, else the user default, else on. An unknown word in
// either place decides nothing. Read at each call; nothing is cached.
bool isPhoneHostModeEnabled(const SettingsStore& defaults, const EnvironmentLookup& environment);
}  // namespace VantrelFeatureFlags

// ---- records ----

struct TrustedDesktopDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::optional<std::string> publicKey;
  std::string routeName;
  std::string pairedAt;
  std::optional<std::string> lastSeenAt;
  std::optional<std::string> revokedAt;

  static TrustedDesktopDevice fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const TrustedDesktopDevice&, const TrustedDesktopDevice&) = default;
};

struct PhoneHostFrameInfo {
  std::int64_t frameId = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t byteLength = 0;
  std::string capturedAt;
  std::optional<std::string> receivedAt;
  std::optional<double> framesPerSecond;
  std::optional<double> bitrateKbps;
  std::optional<std::int64_t> latencyMilliseconds;
  std::optional<std::string> qualityPreset;

  static PhoneHostFrameInfo fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostFrameInfo&, const PhoneHostFrameInfo&) = default;
};

struct PhoneHostSnapshot {
  PhoneBroadcastState state = PhoneBroadcastState::unavailable;
  std::optional<std::string> streamId;
  std::optional<std::string> deviceName;
  std::optional<std::string> routeName;
  std::string encryption;
  std::int64_t activeViewerCount = 0;
  std::vector<TrustedDesktopDevice> trustedViewers;
  std::vector<PhoneViewerCapability> capabilities;
  std::optional<PhoneHostFrameInfo> latestFrame;
  std::optional<std::string> lastError;
  std::optional<PhoneHostStreamHealth> streamHealth;
  std::optional<std::string> statusMessage;
  std::optional<double> secondsSinceLastFrame;
  std::optional<std::string> qualityPreset;
  std::string updatedAt;

  static PhoneHostSnapshot fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostSnapshot&, const PhoneHostSnapshot&) = default;
};

struct PhoneHostFrameUploadPayload {
  std::string streamId;
  std::string deviceName;
  std::string routeName;
  std::int64_t frameId = 0;
  std::string format;  // not checked by the desktop
  std::string contentFormat;
  std::string encryption;
  std::string senderPublicKey;
  std::string imageBase64;  // standard base64 of the sealed image
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t displayWidth = 0;
  std::int64_t displayHeight = 0;
  std::int64_t byteLength = 0;
  std::string capturedAt;
  PhoneBroadcastState broadcastState = PhoneBroadcastState::unavailable;
  std::optional<std::string> qualityPreset;

  static PhoneHostFrameUploadPayload fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostFrameUploadPayload&, const PhoneHostFrameUploadPayload&) = default;
};

struct PhoneHostFrameResponse {
  bool accepted = false;
  PhoneHostSnapshot snapshot;

  static PhoneHostFrameResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostFrameResponse&, const PhoneHostFrameResponse&) = default;
};

struct PhoneHostSnapshotResponse {
  PhoneHostSnapshot snapshot;

  static PhoneHostSnapshotResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostSnapshotResponse&, const PhoneHostSnapshotResponse&) = default;
};

struct PhoneHostLatestFrameResponse {
  std::optional<ScreenFrame> frame;
  PhoneHostSnapshot snapshot;

  static PhoneHostLatestFrameResponse fromJSON(const json::ObjectReader& r);
  void toJSON(const json::ObjectWriter& w) const;
  friend bool operator==(const PhoneHostLatestFrameResponse&, const PhoneHostLatestFrameResponse&) = default;
};

// ---- sealed frames ----

// The reason code a desktop refuses an upload with ("unsupported_phone_frame_
// encryption", then "unsupported_phone_frame_content_format"; both exact
// comparisons), or absent when it takes it.
std::optional<std::string_view> phoneHostFrameRefusal(const PhoneHostFrameUploadPayload& upload);

// The phone's side: seals a JPEG for the desktop (screen-frame purpose, salt
// the stream id) and gives the standard base64 text of `imageBase64`.
SessionCryptoResult<std::string> sealPhoneHostFrameImage(const Bytes& jpeg, const DeviceIdentity& phone,
                                                         std::string_view desktopPublicKey, std::string_view streamId);

// The desktop's side: opens `imageBase64` against the upload's own
// `senderPublicKey` with the stream id as salt. Text that is not base64
// fails like a failed decryption. The key comes from the upload itself, so
// opening proves nothing about which phone sent the frame.
SessionCryptoResult<Bytes> openPhoneHostFrameImage(const PhoneHostFrameUploadPayload& upload,
                                                   const DeviceIdentity& desktop);

}  // namespace vantrel

namespace vantrel::json {

#define VANTREL_PHONE_HOST_WIRE_CODER(Type)                                                           \
  template <>                                                                                         \
  struct Decoder<Type> {                                                                              \
    static Type decode(const ValueReader& reader);                                                    \
  };                                                                                                  \
  template <>                                                                                         \
  struct Encoder<Type> {                                                                              \
    static void encode(const ValueWriter& writer, Type value) { writer.setString(value.rawValue()); } \
  };
VANTREL_PHONE_HOST_WIRE_CODER(VantrelDeviceRole)
VANTREL_PHONE_HOST_WIRE_CODER(PhoneBroadcastState)
VANTREL_PHONE_HOST_WIRE_CODER(PhoneHostStreamHealth)
VANTREL_PHONE_HOST_WIRE_CODER(PhoneHostQualityPreset)
VANTREL_PHONE_HOST_WIRE_CODER(PhoneViewerCapability)
#undef VANTREL_PHONE_HOST_WIRE_CODER

}  // namespace vantrel::json

// Hashing follows the wire string, like equality follows the case.
#define VANTREL_PHONE_HOST_WIRE_HASH(Type)                       \
  template <>                                                    \
  struct std::hash<vantrel::Type> {                              \
    std::size_t operator()(vantrel::Type value) const noexcept { \
      return std::hash<std::string_view>{}(value.rawValue());    \
    }                                                            \
  };
VANTREL_PHONE_HOST_WIRE_HASH(VantrelDeviceRole)
VANTREL_PHONE_HOST_WIRE_HASH(PhoneBroadcastState)
VANTREL_PHONE_HOST_WIRE_HASH(PhoneHostStreamHealth)
VANTREL_PHONE_HOST_WIRE_HASH(PhoneHostQualityPreset)
VANTREL_PHONE_HOST_WIRE_HASH(PhoneViewerCapability)
#undef VANTREL_PHONE_HOST_WIRE_HASH
