// The phone host routes through the route dispatcher: a scripted controller
// authorization, a phone identity that seals real frames for the desktop's
// key, the audit store on a temporary file with a counting write queue, and
// the fake iPhone Mirroring app.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/PhoneHostRoutes.h"
#include "agent/local/SecurityAuditStore.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SerialQueue.h"
#include "core/encoding/Base64.h"
#include "core/util/ISO8601.h"
#include "platform/phone/PhoneMirroring.h"
#include "tests/agent/local/FakeLocalRoutePolicy.h"
#include "tests/agent/local/FakePhoneHostServices.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/platform/phone/FakePhoneMirroringApp.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runAsync;
using Health = PhoneHostStreamHealth;

constexpr std::string_view kFrames = "/v1/controllers/phone-host/frames";
constexpr std::string_view kSnapshot = "/v1/controllers/phone-host/snapshot";
constexpr std::string_view kLatest = "/v1/controllers/phone-host/frame/latest";
constexpr std::string_view kStart = "/v1/controllers/phone-host/start";
constexpr std::string_view kStop = "/v1/controllers/phone-host/stop";
constexpr std::string_view kOpenMirroring = "/v1/local/phone-viewer/open-mirroring";

class PhoneHostRoutesTest : public ::testing::Test {
 public:
  PhoneHostRoutesTest() {
    SecurityAuditStore::Options options;
    options.storagePath = root_ / "security-audit.json";
    options.clock = &clock;
    options.persistQueue = writes;
    audit = SecurityAuditStore::open(std::move(options));

    services = std::make_shared<testing::FakePhoneHostServices>(clock, *audit, state, mirroring);
    services->auth.kind = LocalControllerAuth::Kind::localPairing;
    services->auth.publicKey = "controller-public-key";
    services->auth.remoteAddress = "192.168.1.40";
    services->auth.routeName = "local-network";
    services->identity = desktop;
    installPhoneHostRoutes(dispatcher, services);
    policy->phoneHost = true;
    dispatcher.setPolicy(policy);
  }
  ~PhoneHostRoutesTest() override { audit->waitForPendingWrites(); }

  PhoneHostFrameUploadPayload upload(std::int64_t frameId,
                                     PhoneBroadcastState broadcastState = PhoneBroadcastState::broadcasting,
                                     std::string streamId = "stream-1") {
    PhoneHostFrameUploadPayload payload;
    payload.streamId = std::move(streamId);
    payload.deviceName = "Phone";
    payload.routeName = "private-mesh";
    payload.frameId = frameId;
    payload.format = "jpeg";
    payload.contentFormat = "jpeg";
    payload.encryption = "p256-hkdf-sha256-aes-gcm";
    payload.senderPublicKey = phone.publicKeyBase64URL();
    auto sealed = sealPhoneHostFrameImage(jpeg, phone, desktop.publicKeyBase64URL(), payload.streamId);
    EXPECT_TRUE(sealed.ok());
    payload.imageBase64 = *sealed;
    payload.width = 390;
    payload.height = 844;
    payload.displayWidth = 1170;
    payload.displayHeight = 2532;
    payload.byteLength = 1;
    payload.capturedAt = VantrelISO8601::format(clock.wallNow() - 40ms);
    payload.broadcastState = broadcastState;
    payload.qualityPreset = "balanced";
    return payload;
  }

  static LocalHTTPRequest request(std::string_view method, std::string_view path, std::string body = {}) {
    auto r = test::localRequest(std::string(method), std::string(path));
    r.body = std::move(body);
    return r;
  }

  // The reply's JSON text of a route that answers 200.
  std::string replyText(const LocalHTTPRequest& r) {
    auto reply = runAsync(dispatcher.routeRequest(r));
    EXPECT_EQ(reply.statusCode, 200);
    auto text = reply.payload.encode();
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
  }
  template <class T>
  T send(const LocalHTTPRequest& r) {
    std::string text = replyText(r);
    auto decoded = json::decode<T>(text);
    EXPECT_TRUE(decoded.ok()) << text;
    return std::move(decoded).value();
  }
  PhoneHostFrameResponse sendFrame(const PhoneHostFrameUploadPayload& payload) {
    return send<PhoneHostFrameResponse>(request("POST", kFrames, *json::encode(payload)));
  }
  PhoneHostSnapshot snapshot() { return send<PhoneHostSnapshotResponse>(request("GET", kSnapshot)).snapshot; }

  // The refusal the route throws, or none.
  std::optional<LocalHTTPError> refusalOf(const LocalHTTPRequest& r) {
    return test::refusalOf([&] { (void)runAsync(dispatcher.routeRequest(r)); });
  }

  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& event : audit->events()) out.push_back(event.outcome);
    return out;
  }

  ManualClock clock;
  std::unique_ptr<SecurityAuditStore> audit;
  // Runs each write at once, counting them.
  struct CountingQueue final : SerialQueue {
    int posted = 0;
    void post(Work work) override {
      ++posted;
      work();
    }
    void postAfter(Duration, Work work) override { post(std::move(work)); }
    void sync(Work work) override { work(); }
    bool isCurrent() const override { return false; }
  };
  const std::shared_ptr<CountingQueue> writes = std::make_shared<CountingQueue>();
  const int& fileWrites = writes->posted;
  PhoneHostState state;
  FakePhoneMirroringApp mirroring;
  DeviceIdentity desktop = DeviceIdentity::generate();
  DeviceIdentity phone = DeviceIdentity::generate();
  Bytes jpeg = bytesFromString("\xFF\xD8 phone screen \xFF\xD9");
  std::shared_ptr<testing::FakePhoneHostServices> services;
  std::shared_ptr<testing::FakeLocalRoutePolicy> policy = std::make_shared<testing::FakeLocalRoutePolicy>();
  LocalRouteDispatcher dispatcher;

 private:
  test::TemporaryFolder temporary_;
  fs::path root_ = temporary_.path();
};

TEST_F(PhoneHostRoutesTest, SnapshotBeforeAnyPhoneRouteIsTheReadyDefault) {
  PhoneHostSnapshot s = snapshot();
  EXPECT_EQ(s.state, PhoneBroadcastState::ready);
  EXPECT_EQ(s.streamHealth, Health::waiting);
  EXPECT_EQ(s.statusMessage, std::string(phoneHostText::kReadyMessage));
  EXPECT_EQ(s.activeViewerCount, 0);
  EXPECT_EQ(s.routeName, "local-network");
  EXPECT_EQ(s.encryption, "p256-hkdf-sha256-aes-gcm");
  EXPECT_EQ(s.capabilities.size(), 5u);
  EXPECT_EQ(s.updatedAt, VantrelISO8601::format(clock.wallNow()));
  EXPECT_FALSE(s.streamId || s.latestFrame || s.secondsSinceLastFrame);

  services->listening = false;
  EXPECT_FALSE(snapshot().routeName);
  EXPECT_TRUE(audit->events().empty()) << "reads are not audited";
  EXPECT_TRUE(phoneViewerCapabilities(false).empty());
}

TEST_F(PhoneHostRoutesTest, StartWaitsForConsentAndClearsThePreviousStream) {
  sendFrame(upload(1));
  services->auth.routeName = "private-mesh";
  auto started = send<PhoneHostSnapshotResponse>(request("POST", kStart)).snapshot;
  EXPECT_EQ(started.state, PhoneBroadcastState::waitingForReplayKitConsent);
  EXPECT_EQ(started.streamHealth, Health::waiting);
  EXPECT_EQ(started.statusMessage, std::string(phoneHostText::kStartRequestedMessage));
  EXPECT_EQ(started.activeViewerCount, 1);
  EXPECT_EQ(started.routeName, "private-mesh");
  EXPECT_TRUE(state.recentArrivals().empty());

  std::string latest = replyText(request("GET", kLatest));
  EXPECT_EQ(latest.find("\"frame\""), std::string::npos) << latest;

  const SecurityAuditEvent& event = audit->events().front();
  EXPECT_EQ(event.outcome, "phone_viewer_start_requested");
  EXPECT_EQ(event.detail, "Laptop requested iPhone Host Mode broadcast consent");
  EXPECT_EQ(event.path, kStart);
  EXPECT_EQ(event.route, "private-mesh");
  EXPECT_EQ(event.remoteAddress, "192.168.1.40");
  EXPECT_EQ(event.controllerId, localControllerId(services->auth.publicKey));
  EXPECT_FALSE(event.sessionId);
}

TEST_F(PhoneHostRoutesTest, AcceptedFramesAreStoredDecryptedWithRatesAndHealth) {
  auto first = sendFrame(upload(7));
  EXPECT_TRUE(first.accepted);
  EXPECT_EQ(first.snapshot.state, PhoneBroadcastState::broadcasting);
  EXPECT_EQ(first.snapshot.streamHealth, Health::live);
  EXPECT_EQ(first.snapshot.statusMessage, "Live iPhone stream.");
  EXPECT_EQ(first.snapshot.secondsSinceLastFrame, 0.0);
  EXPECT_EQ(first.snapshot.streamId, "stream-1");
  EXPECT_EQ(first.snapshot.routeName, "private-mesh") << "the upload's own route";
  EXPECT_EQ(first.snapshot.qualityPreset, "balanced");
  ASSERT_TRUE(first.snapshot.latestFrame);
  EXPECT_EQ(first.snapshot.latestFrame->frameId, 7);
  EXPECT_EQ(first.snapshot.latestFrame->byteLength, static_cast<std::int64_t>(jpeg.size()));
  EXPECT_EQ(first.snapshot.latestFrame->latencyMilliseconds, 40);
  EXPECT_FALSE(first.snapshot.latestFrame->framesPerSecond) << "one arrival gives no rate";
  EXPECT_FALSE(first.snapshot.latestFrame->bitrateKbps);
  ASSERT_EQ(first.snapshot.trustedViewers.size(), 1u);
  const TrustedDesktopDevice& viewer = first.snapshot.trustedViewers[0];
  EXPECT_EQ(viewer.id, localDeviceId(desktop.publicKeyBase64URL()));
  EXPECT_EQ(viewer.name, "Studio Desktop");
  EXPECT_EQ(viewer.platform, "macos");
  EXPECT_EQ(viewer.publicKey, desktop.publicKeyBase64URL());
  EXPECT_EQ(viewer.routeName, "local-network") << "the uploader's authorized route";
  EXPECT_EQ(viewer.pairedAt, *first.snapshot.latestFrame->receivedAt);

  auto latest = send<PhoneHostLatestFrameResponse>(request("GET", kLatest));
  ASSERT_TRUE(latest.frame);
  EXPECT_TRUE(latest.frame->id.starts_with("phone_frame_"));
  EXPECT_EQ(latest.frame->sessionId, "stream-1");
  EXPECT_EQ(latest.frame->deviceId, localControllerId(services->auth.publicKey));
  EXPECT_EQ(dataFromBase64(latest.frame->imageBase64), jpeg) << "the stored image is the plain JPEG";
  EXPECT_FALSE(latest.frame->encryption);
  EXPECT_EQ(latest.frame->contentFormat, "jpeg");
  EXPECT_EQ(latest.frame->displayHeight, 2532);

  clock.advance(500ms);
  auto second = sendFrame(upload(8));
  ASSERT_TRUE(second.snapshot.latestFrame);
  EXPECT_DOUBLE_EQ(*second.snapshot.latestFrame->framesPerSecond, 2.0);
  EXPECT_DOUBLE_EQ(*second.snapshot.latestFrame->bitrateKbps, 2.0 * jpeg.size() * 8 / 0.5 / 1000);
  EXPECT_EQ(second.snapshot.streamHealth, Health::slow) << "2 frames per second is below 4";
}

TEST_F(PhoneHostRoutesTest, ReadsAgeTheStreamWithoutWriting) {
  for (int i = 0; i < 6; ++i) {
    sendFrame(upload(i));
    clock.advance(100ms);
  }
  clock.advance(2900ms);  // 3 s after the last frame
  PhoneHostSnapshot slow = snapshot();
  EXPECT_EQ(slow.streamHealth, Health::slow);
  EXPECT_NEAR(*slow.secondsSinceLastFrame, 3.0, 0.001);
  EXPECT_EQ(slow.activeViewerCount, 1);

  clock.advance(3400ms);
  PhoneHostSnapshot stale = snapshot();
  EXPECT_EQ(stale.streamHealth, Health::stale);
  EXPECT_EQ(stale.statusMessage,
            "No iPhone frames received for 6 seconds. Check that Screen Broadcast is still running.");
  EXPECT_EQ(stale.activeViewerCount, 0);
  EXPECT_EQ(stale.updatedAt, VantrelISO8601::format(clock.wallNow()));
  EXPECT_EQ(state.latestSnapshot()->activeViewerCount, 1) << "the stored snapshot is left as it was";
  EXPECT_EQ(send<PhoneHostLatestFrameResponse>(request("GET", kLatest)).snapshot, stale);
}

TEST_F(PhoneHostRoutesTest, StopClearsTheStreamAndReadsStopped) {
  sendFrame(upload(1));
  auto stopped = send<PhoneHostSnapshotResponse>(request("POST", kStop)).snapshot;
  EXPECT_EQ(stopped.state, PhoneBroadcastState::stopped);
  EXPECT_EQ(stopped.streamHealth, Health::stopped);
  EXPECT_EQ(stopped.statusMessage, "iPhone sharing is stopped.");
  EXPECT_EQ(stopped.activeViewerCount, 0);
  EXPECT_FALSE(stopped.latestFrame || stopped.secondsSinceLastFrame);
  EXPECT_FALSE(state.latestFrame());
  EXPECT_EQ(audit->events().front().outcome, "phone_viewer_stopped");
  EXPECT_EQ(audit->events().front().detail, "Desktop phone viewer cleared");
  EXPECT_EQ(snapshot().state, PhoneBroadcastState::stopped) << "the default snapshot is not seen again";
}

TEST_F(PhoneHostRoutesTest, FailedBroadcastReadsFailedWhileFramesArrive) {
  sendFrame(upload(1, PhoneBroadcastState::failed));
  clock.advance(100ms);
  auto reply = sendFrame(upload(2, PhoneBroadcastState::failed));
  EXPECT_EQ(reply.snapshot.streamHealth, Health::failed);
  EXPECT_EQ(reply.snapshot.statusMessage, std::string(phoneHostText::kFailedMessage));
  PhoneHostSnapshot read = snapshot();
  EXPECT_EQ(read.streamHealth, Health::failed);
  EXPECT_EQ(read.activeViewerCount, 0);
  EXPECT_FALSE(read.secondsSinceLastFrame);
}

// ---- refusals ----

struct UploadRefusal {
  const char* reason;
  int status;
  std::string code;  // empty: any description
  std::function<void(PhoneHostFrameUploadPayload&, PhoneHostRoutesTest&)> spoil;
};

class PhoneHostRefusalTest : public PhoneHostRoutesTest, public ::testing::WithParamInterface<std::size_t> {};

const std::vector<UploadRefusal>& uploadRefusals() {
  static const std::vector<UploadRefusal> cases = {
      {"unencrypted frame", 400, "unsupported_phone_frame_encryption", [](auto& p, auto&) { p.encryption = "none"; }},
      {"encryption word in other case", 400, "unsupported_phone_frame_encryption",
       [](auto& p, auto&) { p.encryption = "P256-HKDF-SHA256-AES-GCM"; }},
      {"png content", 400, "unsupported_phone_frame_content_format", [](auto& p, auto&) { p.contentFormat = "png"; }},
      {"image not base64", 400, "invalid_phone_frame_payload", [](auto& p, auto&) { p.imageBase64 = "not base64!"; }},
      {"identity not loaded yet", 500, "desktop_identity_unavailable",
       [](auto&, PhoneHostRoutesTest& t) { t.services->identity.reset(); }},
      {"sender key not a key", 500, "", [](auto& p, auto&) { p.senderPublicKey = "garbage"; }},
      {"sealed for another desktop", 500, "",
       [](auto& p, PhoneHostRoutesTest& t) {
         p.imageBase64 =
             *sealPhoneHostFrameImage(t.jpeg, t.phone, DeviceIdentity::generate().publicKeyBase64URL(), p.streamId);
       }},
      {"other stream id than sealed with", 500, "", [](auto& p, auto&) { p.streamId = "stream-2"; }},
      {"sealed data too short", 500, "", [](auto& p, auto&) { p.imageBase64 = "AAAA"; }},
      {"tampered data", 500, "",
       [](auto& p, auto&) {
         Bytes sealed = *dataFromBase64(p.imageBase64);
         sealed[sealed.size() / 2] ^= 0x01;
         p.imageBase64 = base64EncodedString(sealed);
       }},
  };
  return cases;
}

TEST_P(PhoneHostRefusalTest, RefusedUploadChangesNothing) {
  const UploadRefusal& c = uploadRefusals()[GetParam()];
  sendFrame(upload(1));
  clock.advance(200ms);
  const auto frameBefore = state.latestFrame();
  const auto snapshotBefore = state.latestSnapshot();
  const auto arrivalsBefore = state.recentArrivals().size();
  const auto eventsBefore = audit->events();

  PhoneHostFrameUploadPayload bad = upload(2);
  c.spoil(bad, *this);
  auto error = refusalOf(request("POST", kFrames, *json::encode(bad)));
  ASSERT_TRUE(error) << c.reason;
  EXPECT_EQ(error->statusCode(), c.status) << c.reason;
  if (!c.code.empty()) {
    EXPECT_EQ(error->code(), c.code) << c.reason;
  } else {
    EXPECT_FALSE(error->code().empty()) << c.reason;
  }

  EXPECT_EQ(state.latestFrame(), frameBefore) << c.reason;
  EXPECT_EQ(state.latestSnapshot(), snapshotBefore) << c.reason;
  EXPECT_EQ(state.recentArrivals().size(), arrivalsBefore) << c.reason;
  EXPECT_EQ(audit->events(), eventsBefore) << c.reason;
}

INSTANTIATE_TEST_SUITE_P(Uploads, PhoneHostRefusalTest, ::testing::Range<std::size_t>(0, uploadRefusals().size()),
                         [](const auto& info) {
                           std::string name = uploadRefusals()[info.param].reason;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(PhoneHostRoutesTest, AuthorizationComesBeforeTheBodyOnEveryRoute) {
  services->refusal = LocalHTTPError::unauthorized("invalid_local_pairing_token");
  for (auto [method, path] : {std::pair{"POST", kOpenMirroring}, std::pair{"GET", kSnapshot}, std::pair{"POST", kStart},
                              std::pair{"POST", kFrames}, std::pair{"GET", kLatest}, std::pair{"POST", kStop}}) {
    auto error = refusalOf(request(method, path, "not json"));
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->code(), "invalid_local_pairing_token") << path;
  }
  EXPECT_FALSE(state.latestSnapshot());
  EXPECT_TRUE(mirroring.opened().empty());
  EXPECT_TRUE(audit->events().empty());

  services->refusal.reset();
  auto error = refusalOf(request("POST", kFrames, "{\"streamId\": 1}"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 400);
  EXPECT_EQ(error->code(), "invalid_json_body");
}

TEST_F(PhoneHostRoutesTest, SwitchOffAnswersNotFoundBeforeAuthorization) {
  policy->phoneHost = false;
  services->refusal = LocalHTTPError::unauthorized("missing_controller_token");
  auto error = refusalOf(request("POST", kStart));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 404);
  EXPECT_EQ(error->code(), "phone_host_mode_disabled");
}

// ---- iPhone Mirroring ----

struct MirroringCase {
  const char* reason;
  std::set<std::string> existing;
  bool openAnswer;
  bool opened;
  std::vector<std::string> openedPaths;
};

const MirroringCase kMirroringCases[] = {
    {"app in neither location", {}, true, false, {}},
    {"system app opens",
     {"/System/Applications/iPhone Mirroring.app", "/Applications/iPhone Mirroring.app"},
     true,
     true,
     {"/System/Applications/iPhone Mirroring.app"}},
    {"only the user copy", {"/Applications/iPhone Mirroring.app"}, true, true, {"/Applications/iPhone Mirroring.app"}},
    {"found but the desktop would not open it",
     {"/Applications/iPhone Mirroring.app"},
     false,
     false,
     {"/Applications/iPhone Mirroring.app"}},
};

TEST_F(PhoneHostRoutesTest, OpenMirroringAnswersWhatTheDesktopDidAndAudits) {
  for (const MirroringCase& c : kMirroringCases) {
    FakePhoneMirroringApp app;
    app.setExisting(c.existing);
    app.setOpenAnswer(c.openAnswer);
    auto opening = std::make_shared<testing::FakePhoneHostServices>(clock, *audit, state, app);
    opening->auth = services->auth;
    auto reply = runAsync(handlePhoneViewerOpenMirroring(opening, request("POST", kOpenMirroring)));
    EXPECT_EQ(reply.statusCode, 200) << c.reason;
    std::string expected =
        std::string("{\"opened\":") + (c.opened ? "true" : "false") + ",\"capability\":\"appleIPhoneMirroring\"}";
    EXPECT_EQ(*reply.payload.encode(), expected) << c.reason;
    EXPECT_EQ(app.opened(), c.openedPaths) << c.reason;
    const SecurityAuditEvent& event = audit->events().front();
    EXPECT_EQ(event.outcome, c.opened ? "iphone_mirroring_opened" : "iphone_mirroring_unavailable") << c.reason;
    EXPECT_EQ(event.detail, c.opened ? "Opened Apple iPhone Mirroring" : "Apple iPhone Mirroring app was not found")
        << c.reason;
    EXPECT_EQ(event.path, kOpenMirroring);
  }
}

TEST(PhoneMirroringLinuxTest, TheAppIsNeverAvailableHere) {
  auto app = makePhoneMirroringApp();
  EXPECT_FALSE(launchIPhoneMirroringApp(*app));
  EXPECT_FALSE(app->open("/Applications/iPhone Mirroring.app"));
}

// ---- bounds and the audit log ----

TEST_F(PhoneHostRoutesTest, LargeFramesAreOpenedOffTheMainActorWithTheSameChecks) {
  IoRuntime work{1, "test-body-work"};
  work.start();
  services->work = LocalBodyWork{asio::any_io_executor(work.executor())};
  jpeg = Bytes(kOffActorBodyBytes, 0x5A);
  jpeg.front() = 0xFF;

  auto accepted = sendFrame(upload(1));
  EXPECT_TRUE(accepted.accepted);
  ASSERT_TRUE(state.latestFrame());
  EXPECT_EQ(*dataFromBase64(state.latestFrame()->imageBase64), jpeg);
  EXPECT_EQ(state.latestFrame()->byteLength, static_cast<std::int64_t>(jpeg.size()));

  const auto frameBefore = state.latestFrame();
  PhoneHostFrameUploadPayload tampered = upload(2);
  Bytes sealed = *dataFromBase64(tampered.imageBase64);
  sealed[sealed.size() / 2] ^= 0x01;
  tampered.imageBase64 = base64EncodedString(sealed);
  auto error = refusalOf(request("POST", kFrames, *json::encode(tampered)));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->statusCode(), 500);
  EXPECT_EQ(state.latestFrame(), frameBefore);
}

TEST_F(PhoneHostRoutesTest, FrameHistoryIsBoundedByTimeAndCount) {
  for (int i = 0; i < 300; ++i) {
    state.recordFrameArrival(clock.wallNow(), 1000);
    clock.advance(33ms);
  }
  EXPECT_LE(state.recentArrivals().size(), 152u) << "30 frames per second keep about 5 s";
  EXPECT_GE(state.recentArrivals().size(), 150u);
  EXPECT_NEAR(*state.framesPerSecond(clock.wallNow() - 33ms), 1000.0 / 33, 0.01);

  // A flood inside the window stops at the count cap and still gives rates.
  for (int i = 0; i < 5000; ++i) state.recordFrameArrival(clock.wallNow(), 1000);
  EXPECT_EQ(state.recentArrivals().size(), PhoneHostState::kMaxHistoryEntries);
  EXPECT_TRUE(state.framesPerSecond(clock.wallNow()));
}

TEST_F(PhoneHostRoutesTest, TenThousandFramesLeaveTheSecurityHistoryAndFileAlone) {
  audit->block("203.0.113.9", std::nullopt, std::string("probe"));
  audit->record("198.51.100.7", "direct-internet", "GET", "/v1/controllers/devices", "unauthorized",
                std::string("bad token"));
  const auto securityEvents = audit->events();
  const int writesBefore = fileWrites;

  PhoneHostFrameUploadPayload payload = upload(1);
  const std::string body = *json::encode(payload);
  for (int i = 0; i < 10000; ++i) {
    clock.advance(33ms);
    auto reply = runAsync(dispatcher.routeRequest(request("POST", kFrames, body)));
    ASSERT_EQ(reply.statusCode, 200);
  }

  // One event marks the stream; the security events are all still there.
  ASSERT_EQ(audit->events().size(), securityEvents.size() + 1);
  EXPECT_EQ(audit->events().front().outcome, "phone_frame_received");
  EXPECT_EQ(audit->events().front().detail, "390x844, " + std::to_string(jpeg.size()) + " bytes");
  EXPECT_EQ(audit->events().front().path, kFrames);
  EXPECT_EQ(std::vector(audit->events().begin() + 1, audit->events().end()), securityEvents);
  EXPECT_EQ(fileWrites - writesBefore, 1) << "the audit file is not rewritten per frame";
  EXPECT_LE(state.recentArrivals().size(), 152u);

  // A new stream, a stream after a start, or another uploader is worth one
  // event again.
  sendFrame(upload(2, PhoneBroadcastState::broadcasting, "stream-2"));
  send<PhoneHostSnapshotResponse>(request("POST", kStart));
  sendFrame(upload(3, PhoneBroadcastState::broadcasting, "stream-2"));
  sendFrame(upload(4, PhoneBroadcastState::broadcasting, "stream-2"));
  services->auth.publicKey = "another-controller-key";
  sendFrame(upload(5, PhoneBroadcastState::broadcasting, "stream-2"));
  EXPECT_EQ(outcomes(),
            (std::vector<std::string>{"phone_frame_received", "phone_frame_received", "phone_viewer_start_requested",
                                      "phone_frame_received", "phone_frame_received", "unauthorized", "block_added"}));
}

// ---- figures ----

TEST(PhoneFrameFiguresTest, LatencyFromTheCaptureTime) {
  const auto now = *VantrelISO8601::parse("2026-03-01T10:00:05.250Z");
  EXPECT_EQ(phoneFrameLatencyMilliseconds("2026-03-01T10:00:03.750Z", now), 1500);
  EXPECT_EQ(phoneFrameLatencyMilliseconds("2026-03-01T10:00:05Z", now), 250) << "whole seconds read too";
  EXPECT_EQ(phoneFrameLatencyMilliseconds("2026-03-01T10:00:09.000Z", now), 0) << "captured in the future";
  EXPECT_EQ(phoneFrameLatencyMilliseconds("yesterday", now), std::nullopt);
}

struct HealthCase {
  const char* reason;
  PhoneBroadcastState state;
  bool hasFrame;
  std::optional<double> ageSeconds;  // absent: no receivedAt
  std::optional<double> framesPerSecond;
  Health health;
  std::string message;
  std::optional<double> seconds;
};

const HealthCase kHealthCases[] = {
    {"failed beats a fresh frame", PhoneBroadcastState::failed, true, 0.1, 30.0, Health::failed,
     "The iPhone broadcast failed. Check the broadcast extension message on the phone.", std::nullopt},
    {"stopped", PhoneBroadcastState::stopped, true, 0.1, 30.0, Health::stopped, "iPhone sharing is stopped.",
     std::nullopt},
    {"waiting for consent", PhoneBroadcastState::waitingForReplayKitConsent, true, 0.1, 30.0, Health::waiting,
     "Start requested from this laptop. Approve Vantrel in the iPhone Screen Broadcast prompt.", std::nullopt},
    {"no frame yet", PhoneBroadcastState::broadcasting, false, std::nullopt, std::nullopt, Health::waiting,
     "Waiting for the first encrypted iPhone frame.", std::nullopt},
    {"no arrival time", PhoneBroadcastState::broadcasting, true, std::nullopt, 30.0, Health::live,
     "Receiving encrypted iPhone frames.", std::nullopt},
    {"fresh and fast", PhoneBroadcastState::broadcasting, true, 0.5, 30.0, Health::live, "Live iPhone stream.", 0.5},
    {"fresh but 3 per second", PhoneBroadcastState::broadcasting, true, 0.2, 3.0, Health::slow,
     "iPhone stream is slow. Move closer to Wi-Fi or choose Low Data.", 0.2},
    {"2 s is not yet slow", PhoneBroadcastState::paused, true, 2.0, std::nullopt, Health::live, "Live iPhone stream.",
     2.0},
    {"over 2 s", PhoneBroadcastState::broadcasting, true, 2.5, 30.0, Health::slow,
     "iPhone stream is slow. Move closer to Wi-Fi or choose Low Data.", 2.5},
    {"5 s is still slow", PhoneBroadcastState::broadcasting, true, 5.0, 30.0, Health::slow,
     "iPhone stream is slow. Move closer to Wi-Fi or choose Low Data.", 5.0},
    {"over 5 s, truncated", PhoneBroadcastState::broadcasting, true, 9.9, 30.0, Health::stale,
     "No iPhone frames received for 9 seconds. Check that Screen Broadcast is still running.", 9.9},
    {"arrival in the future counts as now", PhoneBroadcastState::broadcasting, true, -3.0, 30.0, Health::live,
     "Live iPhone stream.", 0.0},
};

TEST(PhoneStreamHealthTest, FirstMatchingRuleWins) {
  const auto now = *VantrelISO8601::parse("2026-03-01T10:00:20.000Z");
  for (const HealthCase& c : kHealthCases) {
    std::optional<PhoneHostFrameInfo> frame;
    if (c.hasFrame) {
      frame.emplace();
      frame->framesPerSecond = c.framesPerSecond;
      if (c.ageSeconds)
        frame->receivedAt = VantrelISO8601::format(
            now - std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::duration<double>(*c.ageSeconds)));
    }
    PhoneStreamHealth health = phoneStreamHealth(c.state, frame, now);
    EXPECT_EQ(health.health, c.health) << c.reason;
    EXPECT_EQ(health.message, c.message) << c.reason;
    ASSERT_EQ(health.secondsSinceLastFrame.has_value(), c.seconds.has_value()) << c.reason;
    if (c.seconds) {
      EXPECT_NEAR(*health.secondsSinceLastFrame, *c.seconds, 0.001) << c.reason;
    }
  }
}

}  // namespace
}  // namespace vantrel
