#include "core/model/PhoneHost.h"

#include <utility>

#include "core/encoding/Base64.h"
#include "core/model/LocalControlPlane.h"
#include "core/util/SwitchWord.h"

namespace vantrel {

namespace {

struct NamedCase {
  std::string_view wire;
  std::string_view title;
};

template <class Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<NamedCase, N>& table, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].wire == text) return Enum(static_cast<typename Enum::Value>(i));
  }
  return std::nullopt;
}

template <class Enum, std::size_t N>
constexpr std::array<Enum, N> casesInOrder() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Enum, N>{Enum(static_cast<typename Enum::Value>(I))...};
  }
  (std::make_index_sequence<N>{});
}

constexpr std::array<NamedCase, VantrelDeviceRole::kCount> kDeviceRoles = {{
    {"desktopHost", "Computer Host"},
    {"phoneHost", "iPhone Host"},
    {"desktopController", "Computer Controller"},
}};

constexpr std::array<NamedCase, PhoneBroadcastState::kCount> kBroadcastStates = {{
    {"unavailable", "Unavailable"},
    {"ready", "Ready"},
    {"waitingForReplayKitConsent", "Waiting for Screen Broadcast"},
    {"broadcasting", "Broadcasting"},
    {"paused", "Paused"},
    {"stopped", "Stopped"},
    {"failed", "Failed"},
}};

constexpr std::array<NamedCase, PhoneHostStreamHealth::kCount> kStreamHealth = {{
    {"waiting", "Waiting"},
    {"live", "Live"},
    {"slow", "Slow"},
    {"stale", "Stale"},
    {"stopped", "Stopped"},
    {"failed", "Failed"},
}};

struct PresetRow {
  NamedCase name;
  double framesPerSecond;
  double jpegQuality;
  std::string_view detail;
};

constexpr std::array<PresetRow, PhoneHostQualityPreset::kCount> kPresets = {{
    {{"lowData", "Low Data"}, 8, 0.48, "8 fps, lighter data"},
    {{"balanced", "Balanced"}, 15, 0.68, "15 fps, good clarity"},
    {{"smooth", "Smooth"}, 30, 0.60, "30 fps, lower delay"},
    {{"crisp", "Crisp"}, 12, 0.84, "12 fps, sharper text"},
}};

constexpr std::array<NamedCase, PhoneHostQualityPreset::kCount> kPresetNames = {
    {kPresets[0].name, kPresets[1].name, kPresets[2].name, kPresets[3].name}};

constexpr std::array<NamedCase, PhoneViewerCapability::kCount> kCapabilities = {{
    {"screenView", "Screen View"},
    {"systemAudio", "System Audio"},
    {"microphoneAudio", "Microphone Audio"},
    {"localClipboard", "Clipboard"},
    {"mediaTransfer", "Files and Media"},
    {"appleIPhoneMirroring", "Apple iPhone Mirroring"},
    {"externalKeyboardPointerBridge", "External Keyboard/Pointer Bridge"},
    {"inAppControls", "Vantrel Controls"},
}};

}  // namespace

#define VANTREL_NAMED_CASES(Type, table)                                                                 \
  std::string_view Type::rawValue() const { return table[value_].wire; }                                 \
  std::string_view Type::title() const { return table[value_].title; }                                   \
  std::optional<Type> Type::fromRawValue(std::string_view text) { return caseNamed<Type>(table, text); } \
  const std::array<Type, Type::kCount>& Type::allCases() {                                               \
    static constexpr auto kAll = casesInOrder<Type, Type::kCount>();                                     \
    return kAll;                                                                                         \
  }
VANTREL_NAMED_CASES(VantrelDeviceRole, kDeviceRoles)
VANTREL_NAMED_CASES(PhoneBroadcastState, kBroadcastStates)
VANTREL_NAMED_CASES(PhoneHostStreamHealth, kStreamHealth)
VANTREL_NAMED_CASES(PhoneHostQualityPreset, kPresetNames)
VANTREL_NAMED_CASES(PhoneViewerCapability, kCapabilities)
#undef VANTREL_NAMED_CASES

std::string_view PhoneHostQualityPreset::detail() const { return kPresets[value_].detail; }
double PhoneHostQualityPreset::targetFramesPerSecond() const { return kPresets[value_].framesPerSecond; }
double PhoneHostQualityPreset::jpegQuality() const { return kPresets[value_].jpegQuality; }

// ---- the mode switch ----

namespace VantrelFeatureFlags {

std::optional<bool> parseBooleanWord(std::optional<std::string_view> text) { return parseSwitchWord(text); }

std::optional<bool> booleanSettingValue(const std::optional<SettingValue>& value) {
  // Unlike the link-local switch, an unknown word here leaves the default on.
  return switchSettingValue(value);
}

bool isPhoneHostModeEnabled(const SettingsStore& defaults, const EnvironmentLookup& environment) {
  std::optional<std::string> word = environment ? environment(phoneHostModeEnvironmentKey) : std::nullopt;
  if (auto decided = parseSwitchWord(word)) return *decided;
  if (auto stored = booleanSettingValue(defaults.value(phoneHostModeDefaultsKey))) return *stored;
  return true;
}

}  // namespace VantrelFeatureFlags

// ---- records ----

TrustedDesktopDevice TrustedDesktopDevice::fromJSON(const json::ObjectReader& r) {
  return TrustedDesktopDevice{
      r.required<std::string>("id"),         r.required<std::string>("name"),      r.required<std::string>("platform"),
      r.optional<std::string>("publicKey"),  r.required<std::string>("routeName"), r.required<std::string>("pairedAt"),
      r.optional<std::string>("lastSeenAt"), r.optional<std::string>("revokedAt"),
  };
}

void TrustedDesktopDevice::toJSON(const json::ObjectWriter& w) const {
  w.put("id", id);
  w.put("name", name);
  w.put("platform", platform);
  w.put("publicKey", publicKey);
  w.put("routeName", routeName);
  w.put("pairedAt", pairedAt);
  w.put("lastSeenAt", lastSeenAt);
  w.put("revokedAt", revokedAt);
}

PhoneHostFrameInfo PhoneHostFrameInfo::fromJSON(const json::ObjectReader& r) {
  return PhoneHostFrameInfo{
      r.required<std::int64_t>("frameId"),
      r.required<std::int64_t>("width"),
      r.required<std::int64_t>("height"),
      r.required<std::int64_t>("byteLength"),
      r.required<std::string>("capturedAt"),
      r.optional<std::string>("receivedAt"),
      r.optional<double>("framesPerSecond"),
      r.optional<double>("bitrateKbps"),
      r.optional<std::int64_t>("latencyMilliseconds"),
      r.optional<std::string>("qualityPreset"),
  };
}

void PhoneHostFrameInfo::toJSON(const json::ObjectWriter& w) const {
  w.put("frameId", frameId);
  w.put("width", width);
  w.put("height", height);
  w.put("byteLength", byteLength);
  w.put("capturedAt", capturedAt);
  w.put("receivedAt", receivedAt);
  w.put("framesPerSecond", framesPerSecond);
  w.put("bitrateKbps", bitrateKbps);
  w.put("latencyMilliseconds", latencyMilliseconds);
  w.put("qualityPreset", qualityPreset);
}

PhoneHostSnapshot PhoneHostSnapshot::fromJSON(const json::ObjectReader& r) {
  return PhoneHostSnapshot{
      r.required<PhoneBroadcastState>("state"),
      r.optional<std::string>("streamId"),
      r.optional<std::string>("deviceName"),
      r.optional<std::string>("routeName"),
      r.required<std::string>("encryption"),
      r.required<std::int64_t>("activeViewerCount"),
      r.required<std::vector<TrustedDesktopDevice>>("trustedViewers"),
      r.required<std::vector<PhoneViewerCapability>>("capabilities"),
      r.optional<PhoneHostFrameInfo>("latestFrame"),
      r.optional<std::string>("lastError"),
      r.optional<PhoneHostStreamHealth>("streamHealth"),
      r.optional<std::string>("statusMessage"),
      r.optional<double>("secondsSinceLastFrame"),
      r.optional<std::string>("qualityPreset"),
      r.required<std::string>("updatedAt"),
  };
}

void PhoneHostSnapshot::toJSON(const json::ObjectWriter& w) const {
  w.put("state", state);
  w.put("streamId", streamId);
  w.put("deviceName", deviceName);
  w.put("routeName", routeName);
  w.put("encryption", encryption);
  w.put("activeViewerCount", activeViewerCount);
  w.put("trustedViewers", trustedViewers);
  w.put("capabilities", capabilities);
  w.put("latestFrame", latestFrame);
  w.put("lastError", lastError);
  w.put("streamHealth", streamHealth);
  w.put("statusMessage", statusMessage);
  w.put("secondsSinceLastFrame", secondsSinceLastFrame);
  w.put("qualityPreset", qualityPreset);
  w.put("updatedAt", updatedAt);
}

PhoneHostFrameUploadPayload PhoneHostFrameUploadPayload::fromJSON(const json::ObjectReader& r) {
  return PhoneHostFrameUploadPayload{
      r.required<std::string>("streamId"),       r.required<std::string>("deviceName"),
      r.required<std::string>("routeName"),      r.required<std::int64_t>("frameId"),
      r.required<std::string>("format"),         r.required<std::string>("contentFormat"),
      r.required<std::string>("encryption"),     r.required<std::string>("senderPublicKey"),
      r.required<std::string>("imageBase64"),    r.required<std::int64_t>("width"),
      r.required<std::int64_t>("height"),        r.required<std::int64_t>("displayWidth"),
      r.required<std::int64_t>("displayHeight"), r.required<std::int64_t>("byteLength"),
      r.required<std::string>("capturedAt"),     r.required<PhoneBroadcastState>("broadcastState"),
      r.optional<std::string>("qualityPreset"),
  };
}

void PhoneHostFrameUploadPayload::toJSON(const json::ObjectWriter& w) const {
  w.put("streamId", streamId);
  w.put("deviceName", deviceName);
  w.put("routeName", routeName);
  w.put("frameId", frameId);
  w.put("format", format);
  w.put("contentFormat", contentFormat);
  w.put("encryption", encryption);
  w.put("senderPublicKey", senderPublicKey);
  w.put("imageBase64", imageBase64);
  w.put("width", width);
  w.put("height", height);
  w.put("displayWidth", displayWidth);
  w.put("displayHeight", displayHeight);
  w.put("byteLength", byteLength);
  w.put("capturedAt", capturedAt);
  w.put("broadcastState", broadcastState);
  w.put("qualityPreset", qualityPreset);
}

PhoneHostFrameResponse PhoneHostFrameResponse::fromJSON(const json::ObjectReader& r) {
  return PhoneHostFrameResponse{r.required<bool>("accepted"), r.required<PhoneHostSnapshot>("snapshot")};
}

void PhoneHostFrameResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("accepted", accepted);
  w.put("snapshot", snapshot);
}

PhoneHostSnapshotResponse PhoneHostSnapshotResponse::fromJSON(const json::ObjectReader& r) {
  return PhoneHostSnapshotResponse{r.required<PhoneHostSnapshot>("snapshot")};
}

void PhoneHostSnapshotResponse::toJSON(const json::ObjectWriter& w) const { w.put("snapshot", snapshot); }

PhoneHostLatestFrameResponse PhoneHostLatestFrameResponse::fromJSON(const json::ObjectReader& r) {
  return PhoneHostLatestFrameResponse{r.optional<ScreenFrame>("frame"), r.required<PhoneHostSnapshot>("snapshot")};
}

void PhoneHostLatestFrameResponse::toJSON(const json::ObjectWriter& w) const {
  w.put("frame", frame);
  w.put("snapshot", snapshot);
}

// ---- sealed frames ----

std::optional<std::string_view> phoneHostFrameRefusal(const PhoneHostFrameUploadPayload& upload) {
  if (upload.encryption != VantrelSessionCrypto::algorithm) return localControlPlane::kUnsupportedPhoneFrameEncryption;
  if (upload.contentFormat != kFrameContentFormat) return localControlPlane::kUnsupportedPhoneFrameContentFormat;
  return std::nullopt;
}

SessionCryptoResult<std::string> sealPhoneHostFrameImage(const Bytes& jpeg, const DeviceIdentity& phone,
                                                         std::string_view desktopPublicKey, std::string_view streamId) {
  auto sealed = VantrelSessionCrypto::sealScreenFrame(jpeg, phone, desktopPublicKey, streamId);
  if (!sealed.ok()) return Unexpected{sealed.error()};
  return base64EncodedString(*sealed);
}

SessionCryptoResult<Bytes> openPhoneHostFrameImage(const PhoneHostFrameUploadPayload& upload,
                                                   const DeviceIdentity& desktop) {
  auto sealed = dataFromBase64(upload.imageBase64);
  if (!sealed) return Unexpected{VantrelSessionCryptoError(VantrelSessionCryptoError::Kind::operationFailed)};
  return VantrelSessionCrypto::openScreenFrame(*sealed, desktop, upload.senderPublicKey, upload.streamId);
}

}  // namespace vantrel

namespace vantrel::json {

namespace {
template <class Enum>
Enum decodeNamedCase(const ValueReader& reader, std::string_view what) {
  std::string text = reader.string();
  auto value = Enum::fromRawValue(text);
  if (!value) reader.corrupted("unknown " + std::string(what) + " \"" + text + "\"");
  return *value;
}
}  // namespace

VantrelDeviceRole Decoder<VantrelDeviceRole>::decode(const ValueReader& reader) {
  return decodeNamedCase<VantrelDeviceRole>(reader, "device role");
}
PhoneBroadcastState Decoder<PhoneBroadcastState>::decode(const ValueReader& reader) {
  return decodeNamedCase<PhoneBroadcastState>(reader, "broadcast state");
}
PhoneHostStreamHealth Decoder<PhoneHostStreamHealth>::decode(const ValueReader& reader) {
  return decodeNamedCase<PhoneHostStreamHealth>(reader, "stream health");
}
PhoneHostQualityPreset Decoder<PhoneHostQualityPreset>::decode(const ValueReader& reader) {
  return decodeNamedCase<PhoneHostQualityPreset>(reader, "quality preset");
}
PhoneViewerCapability Decoder<PhoneViewerCapability>::decode(const ValueReader& reader) {
  return decodeNamedCase<PhoneViewerCapability>(reader, "viewer capability");
}

}  // namespace vantrel::json
