// The controller model's sessions part on its own: the unlock asked for
// before a host is controlled, trusted for 15 minutes on the monotonic
// clock whatever the wall clock does, the command key kept for one
// session and one pair of keys only, and the session's end with the bound
// version 2 session's, parked until the host confirms it.
#include "controller/model/SessionsPart.h"

#include <gtest/gtest.h>

#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/ManualClock.h"
#include "core/util/Environment.h"
#include "tests/core/localauth/FakeAuthorizationHost.h"
#include "tests/support/AsyncTest.h"

namespace vantrel::test {
namespace {

class ScriptedUnlock final : public LocalUnlock {
 public:
  bool setUp = true;
  Outcome answer = Outcome::passed;
  int asked = 0;
  bool canEvaluate() override { return setUp; }
  asio::awaitable<Outcome> evaluate(std::string) override {
    ++asked;
    co_return answer;
  }
};

// A model whose selected host, if any, has no route: a start stops before
// anything is requested.
class QuietSite final : public SessionSelection,
                        public SelectedHostKeys,
                        public SessionRoute,
                        public TypedPairingCodeKeeper,
                        public SelectedHostAuthorization,
                        public SessionPreview,
                        public Sleeper {
 public:
  ModelResult<ControlRoute> controlRoute() override {
    return Unexpected{ModelError(VantrelRouteError::Kind::localOnlyRequiresLocalMac)};
  }
  std::optional<Device> selectedHostDevice() const override { return host; }
  const std::optional<LocalNetworkMac>& selectedLocalHost() const override { return noHost_; }
  const std::optional<DirectInternetMac>& selectedSavedRoute() const override { return noRoute_; }
  std::string activeRouteLabelText() const override { return "Local"; }
  ModelStatus checkTrustedDeviceKey(const Device&) override { return {}; }
  ModelResult<DeviceIdentity> controllerDeviceIdentity() override { return identity; }
  asio::awaitable<ModelStatus> prepareSelectedLocalMacAuthorization() override { co_return ModelStatus{}; }
  asio::awaitable<bool> runLocalNetworkFallback(ModelError, Device) override { co_return false; }
  void provePrivateMeshRoute(const VerifiedPrivateMeshRoute&) override {}
  void keepTypedLocalPairingCode() override {}
  void startScreenPreview(bool) override {}
  void dropLatestScreenFrame() override {}
  void endScreenPreview() override { ++previewsEnded; }
  // Every pause is over at once.
  SleepHandle schedule(Duration, Wake wake) override {
    wake(true);
    return {};
  }

  DeviceIdentity identity = DeviceIdentity::generate();
  std::optional<Device> host;
  int previewsEnded = 0;

 private:
  std::optional<LocalNetworkMac> noHost_;
  std::optional<DirectInternetMac> noRoute_;
};

class SessionsPartTest : public ::testing::Test {
 protected:
  ObservationRegistrar registrar;
  Observable<std::optional<std::string>> lastMessage{registrar, "lastMessage", {}};
  Observable<ScreenState> state{registrar, "state", ScreenState::loading()};
  ManualClock clock;
  QuietSite site;
  std::shared_ptr<ScriptedUnlock> unlock = std::make_shared<ScriptedUnlock>();
  IoContextMainExecutor main;
  ModelTaskStarter tasks{main};
  SessionsPart part{registrar, {site, site, site, site, site, site, stream}, tasks, lastMessage, state, clock, site,
                    unlock};
  Observable<std::optional<Device>> selectedDevice{registrar, "selectedDevice", {}};
  MemorySettingsStore defaults;
  StreamSettingsPart stream{registrar, site,  {selectedDevice, part.activeSession},
                            clock,     tasks, lastMessage,
                            defaults,  clock, environmentFrom({})};
  std::shared_ptr<int> owner = std::make_shared<int>(0);

  SessionsPartTest() { tasks.setOwner(owner); }
  bool requireUnlock() { return runAsync(part.requireLocalUnlock("Unlock Vantrel to control your Mac.")); }
};

struct UnlockCase {
  const char* name;
  LocalUnlock::Outcome answer;
  std::chrono::seconds later;  // before the second ask
  bool second;                 // what the second ask returns
  int asked;                   // prompts shown over both asks
};

// The window is 900 s on the monotonic clock; a refused or cancelled prompt
// trusts nothing.
const UnlockCase kUnlockCases[] = {
    {"PassedIsTrustedAtOnce", LocalUnlock::Outcome::passed, std::chrono::seconds(0), true, 1},
    {"PassedIsTrustedForAlmostFifteenMinutes", LocalUnlock::Outcome::passed, std::chrono::seconds(899), true, 1},
    {"PassedAsksAgainAfterFifteenMinutes", LocalUnlock::Outcome::passed, std::chrono::seconds(900), true, 2},
    {"RefusedAsksAgain", LocalUnlock::Outcome::refused, std::chrono::seconds(0), false, 2},
    {"CancelledAsksAgain", LocalUnlock::Outcome::cancelled, std::chrono::seconds(0), false, 2},
};

class LocalUnlockWindowTest : public SessionsPartTest, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(LocalUnlockWindowTest, TrustsAPassedUnlockForItsWindowOnly) {
  const auto& c = GetParam();
  unlock->answer = c.answer;
  const bool passed = c.answer == LocalUnlock::Outcome::passed;
  EXPECT_EQ(requireUnlock(), passed);
  EXPECT_EQ(part.lastLocalUnlockAt().has_value(), passed);
  clock.advance(c.later);
  EXPECT_EQ(requireUnlock(), c.second);
  EXPECT_EQ(unlock->asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalUnlockWindowTest, ::testing::ValuesIn(kUnlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionsPartTest, AWallClockSetBackOrForwardNeitherEndsNorStretchesTheWindow) {
  ASSERT_TRUE(requireUnlock());
  const auto unlockedAt = part.lastLocalUnlockAt();
  EXPECT_EQ(unlockedAt, std::optional<std::string>("2026-01-01T00:00:00.000Z"));
  clock.setWallTime(clock.wallNow() - std::chrono::hours(24));
  EXPECT_TRUE(requireUnlock());
  clock.setWallTime(clock.wallNow() + std::chrono::hours(48));
  EXPECT_TRUE(requireUnlock());
  EXPECT_EQ(unlock->asked, 1);
  EXPECT_EQ(part.lastLocalUnlockAt(), unlockedAt);
  clock.advance(std::chrono::seconds(900));
  EXPECT_TRUE(requireUnlock());
  EXPECT_EQ(unlock->asked, 2);
}

TEST_F(SessionsPartTest, NothingSetUpPassesWithoutAPromptAndStampsTheUnlock) {
  unlock->setUp = false;
  EXPECT_TRUE(requireUnlock());
  EXPECT_EQ(unlock->asked, 0);
  EXPECT_EQ(part.lastLocalUnlockAt(), std::optional<std::string>("2026-01-01T00:00:00.000Z"));
}

TEST_F(SessionsPartTest, TheCommandKeyIsDerivedAgainForAnotherSessionOrHostKey) {
  const auto host = DeviceIdentity::generate().publicKeyBase64URL();
  const auto other = DeviceIdentity::generate().publicKeyBase64URL();
  ASSERT_TRUE(part.commandCrypto(site.identity, host, "s-1"));
  const auto first = part.cachedCommandCryptoContextKey();
  ASSERT_TRUE(first);
  ASSERT_TRUE(part.commandCrypto(site.identity, host, "s-1"));
  EXPECT_EQ(part.cachedCommandCryptoContextKey(), first);
  ASSERT_TRUE(part.commandCrypto(site.identity, host, "s-2"));
  EXPECT_NE(part.cachedCommandCryptoContextKey(), first);
  const auto second = part.cachedCommandCryptoContextKey();
  ASSERT_TRUE(part.commandCrypto(site.identity, other, "s-2"));
  EXPECT_NE(part.cachedCommandCryptoContextKey(), second);
  EXPECT_FALSE(part.commandCrypto(site.identity, "not-a-key", "s-2"));
  part.forgetCommandCrypto();
  EXPECT_FALSE(part.cachedCommandCryptoContextKey());
}

struct StartCase {
  const char* name;
  bool hostSelected;
  // The host reports Screen Recording not allowed.
  bool lacksScreenRecording;
  std::optional<VantrelVideoTransportMode> switchedWhileLive;
  std::string message;
  // The transport the next session takes: the one in use (auto) when none was
  // chosen, the stored one (native VideoToolbox) when the start chose it.
  VantrelVideoTransportMode transport;
  bool keepsManualSelection;
};

const std::string kNotReady =
    "Mac is not ready for remote control. On Mac, open Vantrel Mac Agent > Open Host Diagnostics, use the permission "
    "buttons for Screen Recording, then allow those permissions in System Settings. After changing Screen Recording, "
    "choose Quit Vantrel from the Mac's menu bar item and reopen the app.";

const StartCase kStartCases[] = {
    {"NoHostSelected", false, false, std::nullopt, "Select a Mac first.", VantrelVideoTransportMode::auto_, true},
    {"HostNotReady", true, true, std::nullopt, kNotReady, VantrelVideoTransportMode::auto_, true},
    {"StoredTransportAndTheManualChoiceDropped", true, false, std::nullopt,
     VantrelRouteError(VantrelRouteError::Kind::localOnlyRequiresLocalMac).errorDescription(),
     VantrelVideoTransportMode::nativeVideoToolbox, false},
    {"TransportSwitchedWhileLiveTakenOnce", true, false, VantrelVideoTransportMode::webRTC,
     VantrelRouteError(VantrelRouteError::Kind::localOnlyRequiresLocalMac).errorDescription(),
     VantrelVideoTransportMode::webRTC, true},
};

class StartSessionTest : public SessionsPartTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartSessionTest, StopsWithItsReasonAndStartsWithTheRightTransport) {
  const auto& c = GetParam();
  if (c.hostSelected) {
    site.host = Device{};
    site.host->id = "mac-1";
    site.host->name = "Mac";
    site.host->platform = "macOS";
    if (c.lacksScreenRecording) site.host->capabilities["screenCapture"] = JSONValue::boolean(false);
  }
  ASSERT_TRUE(defaults.setBool(StreamSettingsPart::kVideoTransportUpgradeKey, true));
  ASSERT_TRUE(defaults.setString(StreamSettingsPart::kVideoTransportModeKey, "native_videotoolbox"));
  stream.videoTransportMode.set(VantrelVideoTransportMode::auto_);
  part.pendingLiveTransportSwitch = c.switchedWhileLive;
  part.manualTransportSelection = VantrelManualTransportSelection{VantrelVideoTransportMode::webRTC, "earlier"};
  runAsync(part.startSession());
  EXPECT_EQ(lastMessage(), std::optional<std::string>(c.message));
  EXPECT_EQ(stream.videoTransportMode(), c.transport);
  EXPECT_FALSE(part.pendingLiveTransportSwitch);
  EXPECT_EQ(part.manualTransportSelection.has_value(), c.keepsManualSelection);
  EXPECT_FALSE(part.isSessionStarting());
  EXPECT_FALSE(part.activeSession());
}

INSTANTIATE_TEST_SUITE_P(Cases, StartSessionTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- end ----

// A version 2 session bound to a stand-in host, which answers its end.
class BoundSessionTest : public SessionsPartTest {
 protected:
  std::shared_ptr<testing::FakeAuthorizationHost> host;

  BoundSessionTest() {
    bind();
    // A command key for the session, to see it forgotten.
    EXPECT_TRUE(part.commandCrypto(site.identity, DeviceIdentity::generate().publicKeyBase64URL(), "s-1"));
  }
  // A live session and a version 2 session bound on a fresh host.
  void bind() {
    const AuthorizationSessionBinding binding{"mac-1", "controller_1", "v2-session", 3};
    auto made = testing::makeHostedSessionBackend(main.asioExecutor(), binding, &clock);
    host = std::move(made.host);
    const VantrelAuthorizedSession session{
        binding.hostId, "host-key", binding.controllerId, binding.sessionId, binding.epoch, {}, 1, made.backend};
    part.localAuthorizationV2Session = VantrelLocalAuthorizationV2SessionBinding{"mac-1", "host-key", session};
    part.activeSession.set(liveSession());
  }
  static RemoteSession liveSession() {
    RemoteSession s;
    s.id = "s-1";
    s.deviceId = "mac-1";
    s.status = std::string(sessionStatus::kActive);
    return s;
  }
  void settle() { testing::settle(main.context()); }
  void runOnMain(asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(main.asioExecutor(), std::move(task), [&](std::exception_ptr) { finished = true; });
    settle();
    ASSERT_TRUE(finished);
  }
  void expectSessionDropped() {
    EXPECT_FALSE(part.activeSession());
    EXPECT_FALSE(part.localAuthorizationV2Session);
    EXPECT_FALSE(part.cachedCommandCryptoContextKey());
    EXPECT_EQ(site.previewsEnded, 1);
  }
};

TEST_F(BoundSessionTest, ATearDownEndsTheBoundSessionInTheBackground) {
  part.tearDownActiveSession();
  expectSessionDropped();
  EXPECT_EQ(part.pendingLocalAuthorizationV2SessionEnds().size(), 1u);
  EXPECT_EQ(host->ends, 0);
  settle();
  EXPECT_EQ(host->ends, 1);
  EXPECT_EQ(part.pendingLocalAuthorizationV2SessionEnds().size(), 0u);
  EXPECT_FALSE(lastMessage());
}

TEST_F(BoundSessionTest, EndingSaysWhetherTheHostConfirmedTheBoundSessionsEnd) {
  struct Case {
    const char* name;
    std::deque<testing::HostBehaviour> script;
    std::string message;
    std::size_t parked;
  };
  using B = testing::HostBehaviour;
  const Case cases[] = {
      {"confirmed", {}, "Session ended", 0},
      {"every reply lost",
       {B::loseReply, B::loseReply, B::loseReply},
       ModelError(VantrelLocalAuthorizationError::resultUncertain).localizedDescription(),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bind();
    host->script = c.script;
    runOnMain(part.endSession("user_ended"));
    EXPECT_EQ(lastMessage(), std::optional<std::string>(c.message));
    EXPECT_EQ(part.pendingLocalAuthorizationV2SessionEnds().size(), c.parked);
    EXPECT_FALSE(part.activeSession());
    EXPECT_FALSE(part.localAuthorizationV2Session);
    EXPECT_FALSE(part.cachedCommandCryptoContextKey());
  }
  // The lost end is tried again, once, when the controller goes to the background.
  runOnMain(part.cleanUpLocalAuthorizationOnBackground());
  EXPECT_EQ(part.pendingLocalAuthorizationV2SessionEnds().size(), 0u);
}

TEST_F(BoundSessionTest, ASessionTheHostEndedIsKeptAsReportedAndSaidHow) {
  part.localAuthorizationV2Session.reset();
  const std::pair<const char*, const char*> cases[] = {{"ended", "Session disconnected"},
                                                       {"failed", "Session failed"},
                                                       {"cancelled", "Session cancelled"},
                                                       {"expired", "Session expired"}};
  int ended = 0;
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    RemoteSession reported = liveSession();
    reported.status = status;
    part.applyEndedSession(reported);
    EXPECT_EQ(part.activeSession(), std::optional(reported));
    EXPECT_EQ(lastMessage(), std::optional<std::string>(message));
    EXPECT_FALSE(part.cachedCommandCryptoContextKey());
    EXPECT_EQ(site.previewsEnded, ++ended);
  }
}

}  // namespace
}  // namespace vantrel::test
