#include <gtest/gtest.h>

#include "agent/local/LocalSessions.h"
#include "core/approval/KeyFingerprint.h"

namespace vantrel {
namespace {

JSONObject meta(std::initializer_list<std::pair<const std::string, JSONValue>> members) { return JSONObject(members); }

JSONValue str(const char* text) { return JSONValue::string(text); }
JSONValue yes() { return JSONValue::boolean(true); }

struct SessionTransportCase {
  const char* name;
  JSONObject metadata;
  const char* requested;
  const char* video;
  bool framesOnly;
  bool explicitJPEG;
};

const SessionTransportCase kSessionTransportCases[] = {
    {"Empty", {}, "webrtc", "webrtc", false, false},
    {"NativeTrimmedMixedCase", meta({{"requestedVideoTransport", str(" Native_VideoToolbox ")}}), "native_videotoolbox",
     "native_videotoolbox", false, false},
    {"Auto", meta({{"requestedVideoTransport", str("auto")}}), "auto", "webrtc", false, false},
    {"Unknown", meta({{"requestedVideoTransport", str("h265-please")}}), "webrtc", "webrtc", false, false},
    {"NotAString", meta({{"requestedVideoTransport", JSONValue::number(3)}}), "webrtc", "webrtc", false, false},
    // The explicit check does not trim: frames only, but no 1920/0.72.
    {"JPEGWithSpaces", meta({{"requestedVideoTransport", str(" encrypted_jpeg ")}}), "encrypted_jpeg", "encrypted_jpeg",
     true, false},
    {"JPEG", meta({{"requestedVideoTransport", str("Encrypted_JPEG")}}), "encrypted_jpeg", "encrypted_jpeg", true,
     true},
    {"WebConsoleWins", meta({{"webConsole", yes()}, {"requestedVideoTransport", str("native_videotoolbox")}}),
     "encrypted_jpeg", "encrypted_jpeg", true, true},
    {"MacWithoutStreaming", meta({{"client", str("MacOS")}}), "encrypted_jpeg", "encrypted_jpeg", true, false},
    {"MacStreamingAuto",
     meta({{"client", str("macos")}, {"macDesktopStreaming", yes()}, {"requestedVideoTransport", str("auto")}}),
     "encrypted_jpeg", "encrypted_jpeg", true, false},
    {"MacStreamingWebRTC",
     meta({{"controllerPlatform", str("macOS")},
           {"desktopControllerStreaming", yes()},
           {"requestedVideoTransport", str("webrtc")}}),
     "webrtc", "webrtc", false, false},
};

class TransportDecisionTest : public ::testing::TestWithParam<SessionTransportCase> {};

TEST_P(TransportDecisionTest, Members) {
  const auto& c = GetParam();
  auto d = decideLocalSessionTransport(c.metadata);
  EXPECT_EQ(d.requestedVideoTransport, c.requested);
  EXPECT_EQ(d.videoTransport, c.video);
  EXPECT_EQ(d.framesOnly, c.framesOnly);
  EXPECT_EQ(d.explicitJPEGRequest, c.explicitJPEG);
  EXPECT_EQ(d.videoTransportFallback, c.framesOnly ? "encrypted_jpeg" : "webrtc");
  EXPECT_EQ(d.nativeVideoToolboxAvailable, !c.framesOnly);
  const std::vector<std::string> codecs =
      c.framesOnly ? std::vector<std::string>() : std::vector<std::string>({"hevc", "h264"});
  EXPECT_EQ(d.nativeVideoCodecs, codecs);
}

INSTANTIATE_TEST_SUITE_P(Requests, TransportDecisionTest, ::testing::ValuesIn(kSessionTransportCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FrameSettingsCase {
  JSONObject values;
  FallbackFrameSettings expected;
  const char* why;
};

const FrameSettingsCase kFrameSettingsCases[] = {
    {{}, {1920, 0.72}, "auto"},
    {meta({{"quality", str("2160P")}}), {3840, 0.82}, "preset, any case"},
    {meta({{"quality", str("480p")}}), {853, 0.60}, "853.33 rounds down"},
    {meta({{"quality", str("240p")}}), {480, 0.44}, "427 clamped up"},
    {meta({{"quality", str("max")}, {"maxHeight", JSONValue::number(100)}}), {6016, 0.84}, "native ignores height"},
    {meta({{"quality", str("720p")}, {"maxHeight", JSONValue::number(1080.5)}}),
     {1922, 0.70},
     "height 1081 (half away), 1921.8 -> 1922"},
    {meta({{"maxHeight", JSONValue::number(9000)}}), {6016, 0.72}, "clamped down"},
    {meta({{"maxHeight", str("720")}}), {1920, 0.72}, "a string height is ignored"},
};

TEST(FallbackFrameSettingsTest, PresetsAndHeights) {
  for (const auto& c : kFrameSettingsCases) EXPECT_EQ(makeFallbackFrameSettings(c.values), c.expected) << c.why;
}

LocalSessionRequest requestFrom(JSONObject metadata, std::string route = "local-network", bool direct = false) {
  return LocalSessionRequest{"hybrid", std::move(metadata), "controller-key", std::move(route), direct};
}

TEST(LocalSessionRecordTest, HostMembersReplaceTheControllers) {
  auto request = requestFrom(meta(
      {{"controllerPublicKey", str("forged")}, {"route", str("direct-internet")}, {"custom", JSONValue::number(7)}}));
  auto session = makeLocalSession(request, decideLocalSessionTransport(request.metadata), newLocalSessionId(), "owner",
                                  localDeviceId("host-key"), "2026-01-01T00:00:00.000Z", "1.2.3");
  EXPECT_EQ(session.id.rfind("local_session_", 0), 0u);
  EXPECT_EQ(session.id.size(), 14u + 36u);
  EXPECT_EQ(session.controllerId, "local-controller-" + compactKeyFingerprint("controller-key"));
  EXPECT_EQ(session.deviceId, "local-mac-" + compactKeyFingerprint("host-key"));
  EXPECT_EQ(session.status, "active");
  EXPECT_EQ(session.acceptedAt, session.createdAt);
  EXPECT_EQ(session.metadata["controllerPublicKey"], str("controller-key"));
  EXPECT_EQ(session.metadata["route"], str("local-network"));
  EXPECT_EQ(session.metadata["selectedTransport"], str("local-network"));
  EXPECT_EQ(session.metadata["directAccess"], JSONValue::boolean(false));
  EXPECT_EQ(session.metadata["agentVersion"], str("1.2.3"));
  EXPECT_EQ(session.metadata["custom"], JSONValue::number(7));
}

TEST(LocalSessionRecordTest, NativeMacStreamingDropsControllerPlatform) {
  const auto metadata = meta({{"desktopController", yes()},
                              {"controllerPlatform", str("macos")},
                              {"macDesktopStreaming", yes()},
                              {"requestedVideoTransport", str("native_videotoolbox")}});
  EXPECT_EQ(desktopStreamingMetadata(metadata).count("controllerPlatform"), 0u);
  auto webrtc = metadata;
  webrtc["requestedVideoTransport"] = str("webrtc");
  EXPECT_EQ(desktopStreamingMetadata(webrtc).count("controllerPlatform"), 1u);
}

TEST(LocalSessionRecordTest, TransportConfigByRoute) {
  const std::vector<VantrelICEServer> stun{{{"stun:stun.example.net:3478"}, std::nullopt, std::nullopt}};
  struct Case {
    std::optional<JSONValue> route;
    const char* mode;
    std::size_t servers;
  };
  const Case cases[] = {{str("private-mesh"), "direct-internet", 1},
                        {str("direct-internet"), "direct-internet", 1},
                        {str("local-network"), "direct-local", 0},
                        {JSONValue::number(1), "direct-local", 0},
                        {std::nullopt, "direct-local", 0}};
  for (const auto& c : cases) {
    RemoteSession session;
    if (c.route) session.metadata["route"] = *c.route;
    auto config = transportConfig(session, stun);
    EXPECT_EQ(config.mode, c.mode);
    EXPECT_EQ(config.fallbackMode, c.mode);
    EXPECT_EQ(config.iceServers.size(), c.servers);
    EXPECT_TRUE(config.relays.empty());
  }
}

// ---- the tables ----

RemoteSession sessionOf(const std::string& id, const std::string& controller) {
  RemoteSession s;
  s.id = id;
  s.controllerId = controller;
  s.status = "active";
  return s;
}

RemoteSession endedCopy(RemoteSession s) {
  s.status = "ended";
  s.endedAt = "2026-01-01T00:00:01.000Z";
  return s;
}

TEST(LocalSessionTableTest, OnlyTheOwnerReachesASessionAndOnlyWhileLive) {
  LocalSessionTable table;
  table.registerSession(sessionOf("s1", "ctl-a"));
  table.registerSession(sessionOf("s2", "ctl-b"));
  auto ending = table.beginEnd("s2");
  table.finishEnd(endedCopy(*ending.base));

  struct Case {
    const char* id;
    const char* controller;
    std::optional<LocalSessionRefusal> read;
    std::optional<LocalSessionRefusal> act;
    const char* why;
  };
  const Case cases[] = {
      {"s1", "ctl-a", std::nullopt, std::nullopt, "owner of a live session"},
      {"s1", "ctl-b", LocalSessionRefusal::notFound, LocalSessionRefusal::notFound, "another controller's session"},
      {"s2", "ctl-b", std::nullopt, LocalSessionRefusal::notLive, "owner of an ended session reads, cannot act"},
      {"s2", "ctl-a", LocalSessionRefusal::notFound, LocalSessionRefusal::notFound, "ended and not ours"},
      {"nope", "ctl-a", LocalSessionRefusal::notFound, LocalSessionRefusal::notFound, "unknown"},
  };
  for (const auto& c : cases) {
    auto read = table.lookupOwned(c.id, c.controller);
    auto act = table.requireLiveOwned(c.id, c.controller);
    EXPECT_EQ(read.ok() ? std::nullopt : std::optional(read.error()), c.read) << c.why;
    EXPECT_EQ(act.ok() ? std::nullopt : std::optional(act.error()), c.act) << c.why;
  }
  EXPECT_TRUE(table.isLive("s1"));
  EXPECT_FALSE(table.isLive("s2"));
  EXPECT_EQ(table.lookup("s2")->status, "ended");  // unscoped lookup serves ended sessions
  EXPECT_EQ(reasonCode(LocalSessionRefusal::notFound), "session_not_found");
  EXPECT_EQ(reasonCode(LocalSessionRefusal::notLive), "session_not_live");
}

TEST(LocalSessionTableTest, EndedRecordsAreBoundedOldestFirstWithTheirSignals) {
  LocalSessionTable table(LocalSessionTable::Limits{3, 512});
  for (int i = 0; i < 5; ++i) {
    const std::string id = "s" + std::to_string(i);
    table.registerSession(sessionOf(id, "ctl"));
    table.appendSignal(id, VantrelSignal{});
    table.noteInputApplied(id);
    auto ending = table.beginEnd(id);
    EXPECT_TRUE(table.finishEnd(endedCopy(*ending.base)));
  }
  EXPECT_EQ(table.endedCount(), 3u);
  EXPECT_FALSE(table.lookup("s0").ok());
  EXPECT_FALSE(table.lookup("s1").ok());
  EXPECT_EQ(table.signalCount("s1"), 0u);
  EXPECT_TRUE(table.lookup("s2").ok());
  EXPECT_EQ(table.signalCount("s4"), 1u);

  // Ending s2 again makes it the newest: s3 goes next.
  auto again = table.beginEnd("s2");
  EXPECT_FALSE(again.wasActive);
  ASSERT_TRUE(again.base);
  table.finishEnd(endedCopy(*again.base));
  table.finishEnd(endedCopy(sessionOf("unknown", "local-controller")));
  EXPECT_FALSE(table.lookup("s3").ok());
  EXPECT_TRUE(table.lookup("s2").ok());
  EXPECT_EQ(table.endedCount(), 3u);
}

TEST(LocalSessionTableTest, SignalListsAreBoundedByTheirSizeAndKeepTheNewest) {
  LocalSessionTable table(LocalSessionTable::Limits{64, 512, 4096});
  table.registerSession(sessionOf("s", "ctl"));
  auto signalOf = [](std::size_t bytes) {
    VantrelSignal signal;
    signal.type = "offer";
    signal.payload = JSONObject{{"sdp", JSONValue::string(std::string(bytes, 'v'))}};
    return signal;
  };
  for (int i = 0; i < 10; ++i) table.appendSignal("s", signalOf(1000));
  // About 1.2 KB each encoded: three fit in 4096 bytes.
  EXPECT_EQ(table.signalCount("s"), 3u);
  EXPECT_EQ(table.signals("s", 0, 100).front().sequence, 8);
  // One above the whole bound is still kept, alone.
  EXPECT_EQ(table.appendSignal("s", signalOf(8000)).sequence, 11);
  ASSERT_EQ(table.signalCount("s"), 1u);
  EXPECT_EQ(table.signals("s", 0, 100).front().sequence, 11);
}

TEST(LocalSessionTableTest, SignalListsAreBoundedAndSequencesKeepRising) {
  LocalSessionTable table(LocalSessionTable::Limits{64, 4});
  table.registerSession(sessionOf("s", "ctl"));
  for (int i = 0; i < 10; ++i) {
    VantrelSignal signal;
    signal.type = "candidate";
    EXPECT_EQ(table.appendSignal("s", signal).sequence, i + 1);
  }
  EXPECT_EQ(table.signalCount("s"), 4u);
  auto page = table.signals("s", 0, 100);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page.front().sequence, 7);
  EXPECT_EQ(table.signals("s", 8, 1).front().sequence, 9);
  EXPECT_EQ(table.appendSignal("other", VantrelSignal{}).sequence, 1);
}

TEST(LocalSessionTableTest, StoppingDropsActiveSessionsWithoutEndedRecords) {
  LocalSessionTable table;
  table.registerSession(sessionOf("s1", "ctl"));
  table.setFallbackFrameSettings("s1", kExplicitJPEGFrameSettings);
  table.dropActive();
  EXPECT_EQ(table.activeCount(), 0u);
  EXPECT_FALSE(table.lookup("s1").ok());
  EXPECT_EQ(table.fallbackFrameSettings("s1"), std::nullopt);
  EXPECT_EQ(table.signalCount("s1"), 0u);
}

}  // namespace
}  // namespace vantrel
