#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/encoding/Base64.h"
#include "core/model/PhoneHost.h"

namespace vantrel {
namespace {

// ---- enumerations ----

struct NameRow {
  std::string_view wire;
  std::string_view title;
};

template <class Enum>
void expectNamedCases(const std::vector<NameRow>& rows) {
  const auto& all = Enum::allCases();
  ASSERT_EQ(all.size(), rows.size());
  std::unordered_set<Enum> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(all[i].rawValue(), rows[i].wire);
    EXPECT_EQ(all[i].title(), rows[i].title) << rows[i].wire;
    EXPECT_EQ(Enum::fromRawValue(rows[i].wire), all[i]) << rows[i].wire;
    EXPECT_EQ(*json::encode(all[i]), "\"" + std::string(rows[i].wire) + "\"");
    EXPECT_EQ(*json::decode<Enum>("\"" + std::string(rows[i].wire) + "\""), all[i]);
    EXPECT_TRUE(seen.insert(all[i]).second);
    // Titles are for display; only the wire string is read back.
    if (rows[i].title != rows[i].wire) {
      EXPECT_FALSE(Enum::fromRawValue(rows[i].title).has_value()) << rows[i].title;
      auto byTitle = json::decode<Enum>("\"" + std::string(rows[i].title) + "\"");
      ASSERT_FALSE(byTitle.ok()) << rows[i].title;
      EXPECT_EQ(byTitle.error().kind(), json::DecodingError::Kind::dataCorrupted);
    }
  }
}

TEST(PhoneHostEnumerationsTest, WireStringsTitlesAndOrder) {
  expectNamedCases<VantrelDeviceRole>(
      {{"desktopHost", "Computer Host"}, {"phoneHost", "iPhone Host"}, {"desktopController", "Computer Controller"}});
  expectNamedCases<PhoneBroadcastState>({{"unavailable", "Unavailable"},
                                         {"ready", "Ready"},
                                         {"waitingForReplayKitConsent", "Waiting for Screen Broadcast"},
                                         {"broadcasting", "Broadcasting"},
                                         {"paused", "Paused"},
                                         {"stopped", "Stopped"},
                                         {"failed", "Failed"}});
  expectNamedCases<PhoneHostStreamHealth>({{"waiting", "Waiting"},
                                           {"live", "Live"},
                                           {"slow", "Slow"},
                                           {"stale", "Stale"},
                                           {"stopped", "Stopped"},
                                           {"failed", "Failed"}});
  expectNamedCases<PhoneHostQualityPreset>(
      {{"lowData", "Low Data"}, {"balanced", "Balanced"}, {"smooth", "Smooth"}, {"crisp", "Crisp"}});
  expectNamedCases<PhoneViewerCapability>({{"screenView", "Screen View"},
                                           {"systemAudio", "System Audio"},
                                           {"microphoneAudio", "Microphone Audio"},
                                           {"localClipboard", "Clipboard"},
                                           {"mediaTransfer", "Files and Media"},
                                           {"appleIPhoneMirroring", "Apple iPhone Mirroring"},
                                           {"externalKeyboardPointerBridge", "External Keyboard/Pointer Bridge"},
                                           {"inAppControls", "Vantrel Controls"}});
  EXPECT_FALSE(PhoneBroadcastState::fromRawValue(" ready").has_value());
}

struct PresetRow {
  PhoneHostQualityPreset preset;
  double framesPerSecond;
  double jpegQuality;
  const char* detail;
};

const PresetRow kPresets[] = {
    {PhoneHostQualityPreset::lowData, 8, 0.48, "8 fps, lighter data"},
    {PhoneHostQualityPreset::balanced, 15, 0.68, "15 fps, good clarity"},
    {PhoneHostQualityPreset::smooth, 30, 0.60, "30 fps, lower delay"},
    {PhoneHostQualityPreset::crisp, 12, 0.84, "12 fps, sharper text"},
};

TEST(PhoneHostEnumerationsTest, QualityPresets) {
  for (const auto& row : kPresets) {
    EXPECT_EQ(row.preset.id(), row.preset.rawValue());
    EXPECT_EQ(row.preset.targetFramesPerSecond(), row.framesPerSecond) << row.preset.rawValue();
    EXPECT_EQ(row.preset.jpegQuality(), row.jpegQuality) << row.preset.rawValue();
    EXPECT_EQ(row.preset.detail(), row.detail);
  }
}

// ---- the mode switch ----

struct ModeRow {
  std::optional<std::string> environment;
  std::optional<SettingValue> stored;
  bool enabled;
  const char* why;
};

const ModeRow kModes[] = {
    {std::nullopt, std::nullopt, true, "nothing set: on"},
    {" Disabled\n", SettingValue(true), false, "environment off word wins"},
    {"yes", SettingValue(false), true, "environment on word wins"},
    {"sometimes", SettingValue(false), false, "unknown environment word: the setting decides"},
    {"", std::nullopt, true, "empty environment value, no setting: on"},
    {"   ", SettingValue(false), false, "blank environment value: the setting decides"},
    {std::nullopt, SettingValue(std::int64_t{2}), true, "number 2"},
    {std::nullopt, SettingValue(std::int64_t{0}), false, "number 0"},
    {std::nullopt, SettingValue(std::string("NO")), false, "off word in capitals"},
    {std::nullopt, SettingValue(std::string("2")), true, "unknown text gives no value: default on"},
    {std::nullopt, SettingValue(std::vector<std::string>{"off"}), true, "another kind of value: default on"},
};

TEST(PhoneHostModeTest, EnvironmentThenSettingThenOn) {
  EXPECT_EQ(VantrelFeatureFlags::phoneHostModeEnvironmentKey, "VANTREL_PHONE_HOST_MODE");
  EXPECT_EQ(VantrelFeatureFlags::phoneHostModeDefaultsKey, "vantrel.phoneHostMode.enabled");
  for (const auto& row : kModes) {
    MemorySettingsStore defaults;
    if (row.stored) {
      ASSERT_TRUE(defaults.set(VantrelFeatureFlags::phoneHostModeDefaultsKey, *row.stored).ok());
    }
    std::map<std::string, std::string, std::less<>> variables;
    if (row.environment) variables.emplace(VantrelFeatureFlags::phoneHostModeEnvironmentKey, *row.environment);
    EXPECT_EQ(VantrelFeatureFlags::isPhoneHostModeEnabled(defaults, environmentFrom(variables)), row.enabled)
        << row.why;
  }
}

TEST(PhoneHostModeTest, NothingIsCached) {
  MemorySettingsStore defaults;
  auto environment = environmentFrom({});
  EXPECT_TRUE(VantrelFeatureFlags::isPhoneHostModeEnabled(defaults, environment));
  ASSERT_TRUE(defaults.setBool(VantrelFeatureFlags::phoneHostModeDefaultsKey, false).ok());
  EXPECT_FALSE(VantrelFeatureFlags::isPhoneHostModeEnabled(defaults, environment));
}

// ---- records ----

const char* const kFullSnapshot =
    R"({"state":"broadcasting","streamId":"stream-1","deviceName":"Ana's iPhone","routeName":"local-network",)"
    R"("encryption":"p256-hkdf-sha256-aes-gcm","activeViewerCount":1,)"
    R"("trustedViewers":[{"id":"desk-1","name":"Studio","platform":"macos","publicKey":"AAAA","routeName":"local-network",)"
    R"("pairedAt":"2025-03-14T09:26:53.589Z","lastSeenAt":"2025-03-14T10:00:00.000Z"},)"
    R"({"id":"desk-2","name":"Office","platform":"macos","routeName":"private-mesh",)"
    R"("pairedAt":"2025-03-01T00:00:00.000Z","revokedAt":"2025-03-02T00:00:00.000Z"}],)"
    R"("capabilities":["screenView","inAppControls"],)"
    R"("latestFrame":{"frameId":42,"width":1170,"height":2532,"byteLength":81234,)"
    R"("capturedAt":"2025-03-14T09:26:53.500Z","receivedAt":"2025-03-14T09:26:53.589Z",)"
    R"("framesPerSecond":14.5,"bitrateKbps":1200.25,"latencyMilliseconds":89,"qualityPreset":"balanced"},)"
    R"("lastError":"none","streamHealth":"live","statusMessage":"Streaming","secondsSinceLastFrame":0.25,)"
    R"("qualityPreset":"balanced","updatedAt":"2025-03-14T09:26:53.600Z"})";

const char* const kMinimalSnapshot =
    R"({"state":"ready","encryption":"p256-hkdf-sha256-aes-gcm","activeViewerCount":0,)"
    R"("trustedViewers":[],"capabilities":[],"updatedAt":"2025-03-14T09:26:53.600Z"})";

TEST(PhoneHostRecordsTest, SnapshotsRoundTripInFieldOrder) {
  for (const char* text : {kFullSnapshot, kMinimalSnapshot}) {
    auto snapshot = json::decode<PhoneHostSnapshot>(text);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().what();
    EXPECT_EQ(*json::encode(*snapshot), text);
  }
  auto full = *json::decode<PhoneHostSnapshot>(kFullSnapshot);
  EXPECT_EQ(full.state, PhoneBroadcastState::broadcasting);
  ASSERT_EQ(full.trustedViewers.size(), 2u);
  EXPECT_EQ(full.trustedViewers[1].publicKey, std::nullopt);
  EXPECT_EQ(full.trustedViewers[1].revokedAt, "2025-03-02T00:00:00.000Z");
  EXPECT_EQ(full.capabilities, (std::vector<PhoneViewerCapability>{PhoneViewerCapability::screenView,
                                                                   PhoneViewerCapability::inAppControls}));
  ASSERT_TRUE(full.latestFrame.has_value());
  EXPECT_EQ(full.latestFrame->latencyMilliseconds, 89);
  EXPECT_EQ(full.streamHealth, PhoneHostStreamHealth::live);

  auto minimal = *json::decode<PhoneHostSnapshot>(kMinimalSnapshot);
  EXPECT_EQ(minimal.streamHealth, std::nullopt);
  EXPECT_EQ(minimal.latestFrame, std::nullopt);
}

TEST(PhoneHostRecordsTest, NullOptionalsReadAsAbsentAndAreNotWritten) {
  auto snapshot = json::decode<PhoneHostSnapshot>(
      R"({"state":"ready","streamId":null,"streamHealth":null,"latestFrame":null,"extra":{"x":1},)"
      R"("encryption":"p256-hkdf-sha256-aes-gcm","activeViewerCount":0,"trustedViewers":[],"capabilities":[],)"
      R"("updatedAt":"t"})");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().what();
  EXPECT_EQ(snapshot->streamId, std::nullopt);
  EXPECT_EQ(*json::encode(*snapshot),
            R"({"state":"ready","encryption":"p256-hkdf-sha256-aes-gcm",)"
            R"("activeViewerCount":0,"trustedViewers":[],"capabilities":[],"updatedAt":"t"})");
}

TEST(PhoneHostRecordsTest, UnknownPresetNamesStayText) {
  std::string text = kMinimalSnapshot;
  text.insert(text.size() - 1, R"(,"qualityPreset":"ultra")");
  auto snapshot = json::decode<PhoneHostSnapshot>(text);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().what();
  EXPECT_EQ(snapshot->qualityPreset, "ultra");
}

// Replaces `from` (which must occur once) in the full snapshot.
std::string snapshotWith(std::string_view from, std::string_view to) {
  std::string text = kFullSnapshot;
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

struct BadSnapshotRow {
  std::string text;
  const char* reason;
};

TEST(PhoneHostRecordsTest, BadSnapshotsFailAsAWhole) {
  const BadSnapshotRow rows[] = {
      {snapshotWith(R"("streamHealth":"live")", R"("streamHealth":"Live")"), "wire strings are case-sensitive"},
      {snapshotWith(R"("state":"broadcasting")", R"("state":"Broadcasting")"), "state by its title"},
      {snapshotWith(R"(["screenView","inAppControls"])", R"(["screenView","remoteShell"])"),
       "one unknown capability fails the list"},
      {snapshotWith(R"("trustedViewers":)", R"("trustedViewersX":)"), "trustedViewers missing"},
      {snapshotWith(R"("encryption":"p256-hkdf-sha256-aes-gcm")", R"("encryption":null)"), "required null"},
      {snapshotWith(R"("activeViewerCount":1)", R"("activeViewerCount":1.5)"), "fractional count"},
      {snapshotWith(R"("activeViewerCount":1)", R"("activeViewerCount":"1")"), "count as text"},
      {snapshotWith(R"("platform":"macos","publicKey")", R"("platform":null,"publicKey")"),
       "a required field of one trusted viewer"},
      {snapshotWith(R"("frameId":42)", R"("frameId":42.5)"), "fractional frame id in the frame facts"},
      {snapshotWith(R"("secondsSinceLastFrame":0.25)", R"("secondsSinceLastFrame":"0.25")"), "number as text"},
      {"[]", "not an object"},
  };
  for (const auto& row : rows) EXPECT_FALSE(json::decode<PhoneHostSnapshot>(row.text).ok()) << row.reason;
}

TEST(PhoneHostRecordsTest, ViewerOrderMattersForEquality) {
  auto a = *json::decode<PhoneHostSnapshot>(kFullSnapshot);
  auto b = a;
  EXPECT_EQ(a, b);
  std::swap(b.trustedViewers[0], b.trustedViewers[1]);
  EXPECT_NE(a, b);
}

const char* const kUpload =
    R"({"streamId":"stream-1","deviceName":"Ana's iPhone","routeName":"local-network","frameId":7,)"
    R"("format":"jpeg+a256gcm","contentFormat":"jpeg","encryption":"p256-hkdf-sha256-aes-gcm",)"
    R"("senderPublicKey":"key","imageBase64":"AAAA","width":585,"height":1266,"displayWidth":1170,)"
    R"("displayHeight":2532,"byteLength":3,"capturedAt":"2025-03-14T09:26:53.500Z","broadcastState":"broadcasting",)"
    R"("qualityPreset":"smooth"})";

std::string uploadWith(std::string_view from, std::string_view to) {
  std::string text = kUpload;
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(PhoneHostRecordsTest, UploadsDecodeStrictly) {
  auto upload = json::decode<PhoneHostFrameUploadPayload>(kUpload);
  ASSERT_TRUE(upload.ok()) << upload.error().what();
  EXPECT_EQ(*json::encode(*upload), kUpload);
  EXPECT_EQ(upload->broadcastState, PhoneBroadcastState::broadcasting);

  auto withoutPreset = json::decode<PhoneHostFrameUploadPayload>(uploadWith(R"(,"qualityPreset":"smooth")", ""));
  ASSERT_TRUE(withoutPreset.ok());
  EXPECT_EQ(withoutPreset->qualityPreset, std::nullopt);

  // 2^53 + 1 is not a double; it must survive exactly.
  auto big = json::decode<PhoneHostFrameUploadPayload>(uploadWith(R"("frameId":7)", R"("frameId":9007199254740993)"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->frameId, 9007199254740993);
  auto whole = json::decode<PhoneHostFrameUploadPayload>(uploadWith(R"("frameId":7)", R"("frameId":7.0)"));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->frameId, 7);

  const std::pair<std::string, const char*> bad[] = {
      {uploadWith(R"("format":"jpeg+a256gcm",)", ""), "format missing"},
      {uploadWith(R"("frameId":7)", R"("frameId":7.5)"), "fractional frame id"},
      {uploadWith(R"("frameId":7)", R"("frameId":"7")"), "frame id as text"},
      {uploadWith(R"("broadcastState":"broadcasting")", R"("broadcastState":"Broadcasting")"), "state by title"},
      {uploadWith(R"("width":585)", R"("width":true)"), "boolean width"},
  };
  for (const auto& [text, reason] : bad) EXPECT_FALSE(json::decode<PhoneHostFrameUploadPayload>(text).ok()) << reason;
}

TEST(PhoneHostRecordsTest, Responses) {
  std::string snapshot = kMinimalSnapshot;
  auto latest = json::decode<PhoneHostLatestFrameResponse>(R"({"frame":null,"snapshot":)" + snapshot + "}");
  ASSERT_TRUE(latest.ok()) << latest.error().what();
  EXPECT_EQ(latest->frame, std::nullopt);
  EXPECT_EQ(*json::encode(*latest), R"({"snapshot":)" + snapshot + "}");

  const std::string frame =
      R"({"id":"local_frame_1","sessionId":"s","deviceId":"d","format":"jpeg+a256gcm","contentFormat":"jpeg",)"
      R"("encryption":"p256-hkdf-sha256-aes-gcm","imageBase64":"AAAA","width":1,"height":2,"displayWidth":3,)"
      R"("displayHeight":4,"byteLength":3,"capturedAt":"c","receivedAt":"r"})";
  auto withFrame =
      json::decode<PhoneHostLatestFrameResponse>(R"({"frame":)" + frame + R"(,"snapshot":)" + snapshot + "}");
  ASSERT_TRUE(withFrame.ok()) << withFrame.error().what();
  ASSERT_TRUE(withFrame->frame.has_value());
  EXPECT_EQ(withFrame->frame->id, "local_frame_1");
  EXPECT_FALSE(json::decode<PhoneHostLatestFrameResponse>(R"({"frame":null})").ok()) << "snapshot required";

  auto accepted = json::decode<PhoneHostFrameResponse>(R"({"accepted":true,"snapshot":)" + snapshot + "}");
  ASSERT_TRUE(accepted.ok());
  EXPECT_TRUE(accepted->accepted);
  EXPECT_FALSE(json::decode<PhoneHostFrameResponse>(R"({"accepted":1,"snapshot":)" + snapshot + "}").ok());
  EXPECT_FALSE(json::decode<PhoneHostFrameResponse>(R"({"snapshot":)" + snapshot + "}").ok());

  auto plain = json::decode<PhoneHostSnapshotResponse>(R"({"snapshot":)" + snapshot + "}");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*json::encode(*plain), R"({"snapshot":)" + snapshot + "}");
  EXPECT_FALSE(json::decode<PhoneHostSnapshotResponse>("{}").ok());
}

// ---- sealed frames ----

struct PhoneAndDesktop {
  DeviceIdentity phone = DeviceIdentity::generate();
  DeviceIdentity desktop = DeviceIdentity::generate();
  Bytes jpeg = bytesFromString("\xFF\xD8\xFF\xE0 not really a jpeg \xFF\xD9");

  PhoneHostFrameUploadPayload upload() const {
    PhoneHostFrameUploadPayload out = *json::decode<PhoneHostFrameUploadPayload>(kUpload);
    out.senderPublicKey = phone.publicKeyBase64URL();
    out.imageBase64 = *sealPhoneHostFrameImage(jpeg, phone, desktop.publicKeyBase64URL(), out.streamId);
    return out;
  }
};

TEST(PhoneHostFramesTest, DesktopOpensWhatThePhoneSealed) {
  PhoneAndDesktop peers;
  auto upload = peers.upload();
  EXPECT_EQ(phoneHostFrameRefusal(upload), std::nullopt);
  auto opened = openPhoneHostFrameImage(upload, peers.desktop);
  ASSERT_TRUE(opened.ok()) << opened.error().description();
  EXPECT_EQ(*opened, peers.jpeg);
  // Sealed for the desktop, standard base64 with padding.
  auto sealed = dataFromBase64(upload.imageBase64);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), peers.jpeg.size() + 28);
}

TEST(PhoneHostFramesTest, OpeningFailsOnAnyMismatch) {
  PhoneAndDesktop peers;
  const DeviceIdentity stranger = DeviceIdentity::generate();
  struct Case {
    const char* reason;
    void (*change)(PhoneHostFrameUploadPayload&, const DeviceIdentity&);
  };
  const Case cases[] = {
      {"another stream id is another salt",
       [](PhoneHostFrameUploadPayload& u, const DeviceIdentity&) { u.streamId = "stream-2"; }},
      {"another sender key", [](PhoneHostFrameUploadPayload& u,
                                const DeviceIdentity& other) { u.senderPublicKey = other.publicKeyBase64URL(); }},
      {"sender key that is no key",
       [](PhoneHostFrameUploadPayload& u, const DeviceIdentity&) { u.senderPublicKey = "not-a-key"; }},
      {"image text that is not base64",
       [](PhoneHostFrameUploadPayload& u, const DeviceIdentity&) { u.imageBase64 = "%%%"; }},
      {"image shorter than nonce and tag",
       [](PhoneHostFrameUploadPayload& u, const DeviceIdentity&) { u.imageBase64 = "AAAA"; }},
  };
  for (const auto& c : cases) {
    auto upload = peers.upload();
    c.change(upload, stranger);
    EXPECT_FALSE(openPhoneHostFrameImage(upload, peers.desktop).ok()) << c.reason;
  }
  EXPECT_FALSE(openPhoneHostFrameImage(peers.upload(), stranger).ok()) << "sealed for another desktop";
}

// The seal binds the frame to the key the upload itself carries, not to a
// trusted phone: whoever knows the desktop's public key can seal frames that
// open. Checking the sender against the trusted phones is the caller's job.
TEST(PhoneHostFramesTest, TheSealVouchesOnlyForTheKeyInTheUpload) {
  PhoneAndDesktop peers;
  const DeviceIdentity stranger = DeviceIdentity::generate();
  auto upload = peers.upload();
  upload.senderPublicKey = stranger.publicKeyBase64URL();
  upload.imageBase64 =
      *sealPhoneHostFrameImage(peers.jpeg, stranger, peers.desktop.publicKeyBase64URL(), upload.streamId);
  auto opened = openPhoneHostFrameImage(upload, peers.desktop);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, peers.jpeg);
}

TEST(PhoneHostFramesTest, RefusalReasonsAreExact) {
  PhoneAndDesktop peers;
  auto upload = peers.upload();
  upload.encryption = "P256-HKDF-SHA256-AES-GCM";
  EXPECT_EQ(phoneHostFrameRefusal(upload), "unsupported_phone_frame_encryption");
  upload = peers.upload();
  upload.contentFormat = "jpeg ";
  EXPECT_EQ(phoneHostFrameRefusal(upload), "unsupported_phone_frame_content_format");
  upload.format = "anything";  // the desktop does not check the upload's format label
  upload.contentFormat = "jpeg";
  EXPECT_EQ(phoneHostFrameRefusal(upload), std::nullopt);
}

}  // namespace
}  // namespace vantrel
