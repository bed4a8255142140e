// The control plane as one object: start and stop, the two listeners and
// their states, the announcement, the status it publishes, and the local
// API staying up whatever a peer sends. Real sockets on 127.0.0.1; deadlines
// and idle timeouts on a manual clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "agent/local/LocalHTTPListener.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/local/LocalPairingRequestReplayStore.h"
#include "agent/local/SecurityAuditStore.h"
#include "agent/localauth/LocalAuthorizationV2HTTPListener.h"
#include "agent/localauth/LocalAuthorizationV2HTTPRouter.h"
#include "core/api/APIClient.h"
#include "core/concurrency/IoContextMainExecutor.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/identity/DeviceIdentity.h"
#include "core/localauth/HostPersistedState.h"
#include "platform/discovery/ServiceAdvertiser.h"
#include "platform/http/CurlTransport.h"
#include "tests/agent/local/HostExecutorFakes.h"
#include "tests/agent/localauth/LoopbackClient.h"
#include "tests/agent/localauth/ScriptedListenerBackend.h"
#include "tests/support/AvahiBrowse.h"
#include "tests/support/FaultyTokenStore.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/platform/discovery/FakeServiceAdvertiser.h"

namespace vantrel {
namespace {

using test::waitUntil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mode = VantrelLocalAuthorizationRolloutMode;
using StateKind = LocalAuthorizationV2HTTPListenerState::Kind;

class LocalNetworkControlPlaneTest : public ::testing::Test {
 protected:
  LocalNetworkControlPlaneTest() {
    runtime_.start();
    mainThread_ = std::thread([this] { main_.context().run(); });
  }

  template <class F>
  auto onMain(F f) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto future = task.get_future();
    main_.post([&task] { task(); });
    return future.get();
  }

  ~LocalNetworkControlPlaneTest() override {
    onMain([this] {
      plane_.reset();
      audit_.reset();  // waits for its queued writes
    });
    // Work still queued on the runtime holds the main actor's work guards:
    // it goes while the main actor is whole.
    runtime_.shutdown();
    mainWork_.reset();
    main_.stop();
    mainThread_.join();
  }

  // Waits until `predicate` holds on the main actor (at most 5 s).
  ::testing::AssertionResult waitUntilOnMain(std::string_view what, const std::function<bool()>& predicate) {
    return waitUntil(what, [&] { return onMain(predicate); });
  }

  // A local authorization listener whose socket the test drives.
  LocalNetworkControlPlane::V2ListenerFactory scriptedV2Listener() {
    return [this](std::shared_ptr<VantrelLocalAuthorizationHost> host, HostCommandExecutor& executor) {
      LocalAuthorizationV2HTTPListenerOptions options;
      options.port = 0;
      options.clock = &clock_;
      options.sleeper = &clock_;
      auto backend = std::make_shared<test::ScriptedBackend>();
      backend_ = backend;
      options.backendFactory =
          [backend](std::uint16_t) -> Result<std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>, std::string> {
        return std::shared_ptr<LocalAuthorizationV2HTTPListenerBackend>(backend);
      };
      return makeLocalAuthorizationV2HTTPListener(std::move(host), executor, main_, runtime_, options);
    };
  }

  void makePlane(std::optional<Mode> mode, std::map<std::string, std::string> environment = {},
                 std::string listenAddress = "127.0.0.1") {
    environment.emplace("VANTREL_LOCAL_PORT", "0");
    onMain([&] {
      audit_ = SecurityAuditStore::open(SecurityAuditStore::Options{directory_ / "security-audit.json"});
      LocalNetworkControlPlane::Dependencies deps{main_,
                                                  runtime_,
                                                  clock_,
                                                  clock_,
                                                  store_,
                                                  host_.executor,
                                                  host_.frames,
                                                  *audit_,
                                                  api_,
                                                  [environment](std::string_view name) -> std::optional<std::string> {
                                                    auto found = environment.find(std::string(name));
                                                    if (found == environment.end()) return std::nullopt;
                                                    return found->second;
                                                  },
                                                  host_.permissions.env};
      deps.localAuthorizationV2Mode = mode;
      deps.localAuthorizationV2ListenerFactory = scriptedV2Listener();
      deps.localPairingRequestReplayStorePath = directory_ / std::string(LocalPairingRequestReplayStore::fileName);
      deps.listenAddress = listenAddress;
      deps.advertiser = advertiserInUse_;
      deps.localizedHostName = [] { return std::optional<std::string>("  Studio  "); };
      deps.processHostName = [] { return std::string("studio"); };
      plane_ = std::make_unique<LocalNetworkControlPlane>(std::move(deps));
      plane_->onStatusChange = [this](const LocalNetworkRuntimeStatus& status) { statuses_.push_back(status); };
    });
  }

  void start() {
    onMain([this] { plane_->start(); });
  }
  LocalNetworkRuntimeStatus status() {
    return onMain([this] { return plane_->status(); });
  }
  std::uint16_t port() {
    return onMain([this] { return plane_->boundPort().value_or(0); });
  }
  void reportV2(StateKind kind) {
    ASSERT_TRUE(waitUntilOnMain("backend_ != nullptr", [this] { return backend_ != nullptr; }));
    backend_->report(kind);
  }
  std::map<std::string, std::string> announcedTXT() {
    auto current = advertiser_.current();
    return current ? current->txt : std::map<std::string, std::string>{};
  }

  test::TemporaryFolder temporary_;
  fs::path directory_ = temporary_.path();
  IoRuntime runtime_{2};
  IoContextMainExecutor main_;
  asio::executor_work_guard<asio::io_context::executor_type> mainWork_{main_.executor()};
  std::thread mainThread_;
  ManualClock clock_;
  testing::FaultyTokenStore store_;
  testing::HostExecutorFakes host_{store_, clock_};
  FakeServiceAdvertiser advertiser_;
  ServiceAdvertiser* advertiserInUse_ = &advertiser_;
  // Nothing listens there: the plane never needs the hosted API in these tests.
  std::shared_ptr<VantrelAPIClient> api_ =
      std::make_shared<VantrelAPIClient>("https://127.0.0.1:9", std::make_shared<CurlTransport>(test::httpRuntime()));
  std::unique_ptr<SecurityAuditStore> audit_;
  std::shared_ptr<test::ScriptedBackend> backend_;
  std::unique_ptr<LocalNetworkControlPlane> plane_;
  std::vector<LocalNetworkRuntimeStatus> statuses_;  // main actor
};

TEST(LocalNetworkNames, ServiceNameAndBonjourSwitch) {
  EXPECT_EQ(bonjourServiceName(std::string("  Studio \n"), "host"), "Studio");
  EXPECT_EQ(bonjourServiceName(std::string(" \t"), "host"), "Vantrel Mac");
  EXPECT_EQ(bonjourServiceName(std::nullopt, " host "), "host");
  EXPECT_EQ(bonjourServiceName(std::nullopt, ""), "Vantrel Mac");
  auto env = [](std::optional<std::string> value) { return [value](std::string_view) { return value; }; };
  EXPECT_TRUE(bonjourDisabled(env("1")));
  for (const char* other : {"true", "yes", " 1", "0", ""}) EXPECT_FALSE(bonjourDisabled(env(other))) << other;
  EXPECT_FALSE(bonjourDisabled(env(std::nullopt)));

  const std::string a = newLocalAgentToken();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_TRUE(a.starts_with("local-agent-"));
  EXPECT_NE(a, newLocalAgentToken());
}

TEST_F(LocalNetworkControlPlaneTest, StartsOnceServesAndAnnouncesTheVersionTwoKeysWhenReady) {
  makePlane(Mode::preferV2);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  const LocalNetworkRuntimeStatus running = status();
  ASSERT_TRUE(running.port.has_value());
  EXPECT_NE(*running.port, 0);
  ASSERT_TRUE(running.pairingCode.has_value());
  EXPECT_EQ(running.pairingCode->size(), 8u);
  EXPECT_EQ(running.serviceName, "Studio");
  EXPECT_FALSE(running.lastError.has_value());
  // Before the local authorization listener is ready only the base keys.
  EXPECT_EQ(announcedTXT(), (std::map<std::string, std::string>{{"version", "1"}, {"platform", "macos"}}));

  reportV2(StateKind::ready);
  ASSERT_TRUE(waitUntilOnMain("announcedTXT().size() == 5", [this] { return announcedTXT().size() == 5; }));
  EXPECT_EQ(announcedTXT().at("authorizationMode"), "preferV2");
  EXPECT_EQ(announcedTXT().at("authorizationVersion"), "2");
  EXPECT_EQ(announcedTXT().at("authorizationPort"), "4242");
  EXPECT_EQ(advertiser_.current()->type, "_vantrel._tcp");
  EXPECT_EQ(advertiser_.current()->port, *running.port);

  // A second start changes nothing.
  const auto before = onMain([this] { return statuses_.size(); });
  start();
  EXPECT_EQ(port(), *running.port);
  EXPECT_EQ(onMain([this] { return statuses_.size(); }), before);

  // The pairing code survives a new plane over the same store.
  const std::string code = *running.pairingCode;
  onMain([this] {
    plane_->stop();
    return 0;
  });
  ASSERT_TRUE(waitUntilOnMain("!plane_->status().isRunning", [this] { return !plane_->status().isRunning; }));
  EXPECT_FALSE(advertiser_.current().has_value());
  makePlane(Mode::preferV2);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_EQ(status().pairingCode, code);
}

// The status tells a running listener's announcement that took from one
// that could not be made, and why.
TEST_F(LocalNetworkControlPlaneTest, StatusCarriesWhatTheNetworkWasTold) {
  using D = LocalDiscoveryStatus::State;
  makePlane(Mode::disabled);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().discovery.state == D::advertised",
                              [this] { return plane_->status().discovery.state == D::advertised; }));
  EXPECT_TRUE(status().isRunning);
  onMain([this] {
    plane_.reset();
    return 0;
  });

  auto unavailable = makeUnavailableServiceAdvertiser("avahi-daemon is not running");
  advertiserInUse_ = unavailable.get();
  makePlane(Mode::disabled);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().discovery.state == D::notAdvertised",
                              [this] { return plane_->status().discovery.state == D::notAdvertised; }));
  const LocalNetworkRuntimeStatus running = status();
  EXPECT_TRUE(running.isRunning);
  EXPECT_EQ(running.discovery.reason, "avahi-daemon is not running");
  EXPECT_EQ(onMain([this] { return statuses_.back(); }), running) << "published, not only stored";
  onMain([this] {
    plane_.reset();
    return 0;
  });
}

TEST_F(LocalNetworkControlPlaneTest, ATakenPortIsReplacedByOneTheSystemChooses) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t taken = ntohs(address.sin_port);

  makePlane(Mode::disabled, {{"VANTREL_LOCAL_PORT", std::to_string(taken)}});
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_NE(port(), taken);
  EXPECT_NE(port(), 0);
  ::close(holder);
}

TEST_F(LocalNetworkControlPlaneTest, AListenerThatNeverBecomesReadyDegradesAfterFiveSeconds) {
  makePlane(Mode::advertise);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  ASSERT_TRUE(waitUntilOnMain("plane_->localAuthorizationPort().has_value() || backend_ != nullptr",
                              [this] { return plane_->localAuthorizationPort().has_value() || backend_ != nullptr; }));
  clock_.advance(4s);
  EXPECT_FALSE(backend_->cancelled);
  clock_.advance(1s);
  ASSERT_TRUE(waitUntilOnMain("backend_->cancelled.load()", [this] { return backend_->cancelled.load(); }));
  // The /v1 side carries on without the version-two keys.
  EXPECT_TRUE(status().isRunning);
  EXPECT_FALSE(status().lastError.has_value());
  EXPECT_EQ(announcedTXT(), (std::map<std::string, std::string>{{"version", "1"}, {"platform", "macos"}}));
  // A late report of the torn-down listener changes nothing.
  backend_->report(StateKind::ready);
  onMain([] { return true; });  // the report reaches the main actor first
  EXPECT_EQ(announcedTXT().size(), 2u);
}

// Requiring version two raises the protocol floor: the local authorization
// listener alone serves, and losing it leaves nothing serving.
TEST_F(LocalNetworkControlPlaneTest, LosingARequiredVersionTwoListenerStopsServing) {
  makePlane(Mode::requireV2);
  start();
  reportV2(StateKind::ready);
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_EQ(onMain([this] { return plane_->effectiveLocalAuthorizationProtocolFloor(); }), 2);
  EXPECT_EQ(port(), 0);
  backend_->report(StateKind::failed);
  ASSERT_TRUE(waitUntilOnMain("!plane_->status().isRunning", [this] { return !plane_->status().isRunning; }));
  const LocalNetworkRuntimeStatus stopped = status();
  EXPECT_FALSE(stopped.pairingCode.has_value());
  EXPECT_FALSE(stopped.port.has_value());
  EXPECT_TRUE(stopped.lastError.has_value());
}

TEST_F(LocalNetworkControlPlaneTest, ProtocolFloorTwoServesVersionTwoOnly) {
  ASSERT_TRUE(writeProtocolFloorSentinel(2, store_).ok());
  makePlane(Mode::advertise);
  start();
  ASSERT_TRUE(waitUntilOnMain("backend_ != nullptr", [this] { return backend_ != nullptr; }));
  LocalNetworkRuntimeStatus waiting = status();
  EXPECT_FALSE(waiting.isRunning);
  EXPECT_FALSE(waiting.pairingCode.has_value());
  EXPECT_EQ(port(), 0);  // no /v1 listener at all
  reportV2(StateKind::ready);
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_EQ(status().port, 4242);
  EXPECT_FALSE(status().pairingCode.has_value());
  const auto txt = announcedTXT();
  EXPECT_EQ(txt.at("authorizationMode"), "requireV2");
  // The port the version-2 listener bound, not its default.
  EXPECT_EQ(txt.at("authorizationPort"), "4242");
  EXPECT_EQ(txt.at("authorizationVersion"), "2");
  EXPECT_EQ(advertiser_.current()->port, 4242);
}

TEST_F(LocalNetworkControlPlaneTest, AFailedStartIsRetriedByTheNextStart) {
  store_.failReads(VantrelTokenKey::devicePrivateKey);
  makePlane(Mode::disabled);
  start();
  LocalNetworkRuntimeStatus failed = status();
  EXPECT_FALSE(failed.isRunning);
  EXPECT_TRUE(failed.lastError.has_value());
  EXPECT_EQ(port(), 0);

  store_.failReads(VantrelTokenKey::devicePrivateKey, false);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_FALSE(status().lastError.has_value());
}

// A listener that could not be made leaves no listener behind, so the next
// start tries again instead of finding one and doing nothing.
TEST_F(LocalNetworkControlPlaneTest, AListenerThatCannotBindIsTriedAgainAtTheNextStart) {
  makePlane(Mode::disabled, {}, "192.0.2.1");  // not an address of this machine
  start();
  const LocalNetworkRuntimeStatus failed = status();
  EXPECT_FALSE(failed.isRunning);
  ASSERT_TRUE(failed.lastError.has_value());
  const auto published = onMain([this] { return statuses_.size(); });
  start();
  EXPECT_GT(onMain([this] { return statuses_.size(); }), published);
  EXPECT_EQ(status().lastError, failed.lastError);
  EXPECT_EQ(port(), 0);
}

// A /v1 socket that stops listening for good is reported, not retried in
// silence: the status says why, the announcement goes, and only the next
// start after a stop listens again.
TEST_F(LocalNetworkControlPlaneTest, AListenerThatFailsForGoodIsReportedNotRetried) {
  makePlane(Mode::disabled);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  const LocalNetworkRuntimeStatus running = status();
  ASSERT_TRUE(advertiser_.current().has_value());

  std::string whyNot;
  ASSERT_TRUE(test::shutDownListeningSocket(getpid(), port(), whyNot)) << whyNot;
  ASSERT_TRUE(waitUntilOnMain("!plane_->status().isRunning", [this] { return !plane_->status().isRunning; }));
  const LocalNetworkRuntimeStatus failed = status();
  ASSERT_TRUE(failed.lastError.has_value());
  EXPECT_FALSE(failed.lastError->empty());
  EXPECT_EQ(failed.port, running.port);
  EXPECT_EQ(failed.pairingCode, running.pairingCode);
  EXPECT_EQ(failed.serviceName, running.serviceName);
  EXPECT_FALSE(advertiser_.current().has_value()) << "a dead port is not announced";

  // The failed listener stays; a start while it does changes nothing.
  start();
  EXPECT_FALSE(status().isRunning);
  onMain([this] {
    plane_->stop();
    return 0;
  });
  ASSERT_TRUE(waitUntilOnMain("!plane_->status().lastError.has_value()",
                              [this] { return !plane_->status().lastError.has_value(); }));
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  EXPECT_FALSE(status().lastError.has_value());
}

// Only errors that pass are waited out; anything else ends the listener.
TEST(LocalHTTPListenerAcceptErrors, PassingErrorsAreRetriedOthersEndTheListener) {
  for (int passing : {ECONNABORTED, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPROTO, ENETDOWN, EHOSTUNREACH}) {
    EXPECT_TRUE(acceptErrorPasses(std::error_code(passing, std::system_category()))) << passing;
  }
  for (int fatal : {EINVAL, EBADF, ENOTSOCK, EFAULT}) {
    EXPECT_FALSE(acceptErrorPasses(std::error_code(fatal, std::system_category()))) << fatal;
  }
  EXPECT_FALSE(acceptErrorPasses(std::make_error_code(std::errc::operation_canceled)));
}

TEST_F(LocalNetworkControlPlaneTest, StopWithNothingStartedStillReleasesHeldInput) {
  makePlane(Mode::disabled);
  ASSERT_TRUE(host_.holds.postKey("shift", true, std::string("s1")));
  onMain([this] {
    plane_->stop();
    return 0;
  });
  ASSERT_TRUE(waitUntilOnMain("!statuses_.empty()", [this] { return !statuses_.empty(); }));
  EXPECT_TRUE(host_.holds.heldKeys().empty());
  EXPECT_FALSE(status().isRunning);
}

// Whatever a peer sends, the others are still served.
TEST_F(LocalNetworkControlPlaneTest, BadInputLeavesTheServerUp) {
  makePlane(Mode::disabled);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  const std::uint16_t p = port();

  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // in the reply
  };
  const Case cases[] = {
      {"oversized head", "GET /v1/local/device HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "400 Bad Request"},
      {"oversized body", "POST /v1/controllers/sessions HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
       "400 Bad Request"},
      {"length past the body", "POST /v1/controllers/sessions HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}",
       "400 Bad Request"},
      {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), "400 Bad Request"},
      {"unknown route", "GET /v1/nothing-here HTTP/1.1\r\n\r\n", "route_not_found"},
  };
  for (const Case& c : cases) {
    test::LoopbackClient client(p);
    ASSERT_TRUE(client.connected()) << c.name;
    client.send(c.bytes);
    client.finishSending();
    auto reply = client.read();
    EXPECT_NE(reply.bytes.find(c.expected), std::string::npos) << c.name << ": " << reply.bytes.substr(0, 200);
  }

  // A client that stops sending is cut off once the idle time passes. The
  // connections above may still be draining on the clock: let their timers
  // settle first, so the new one below is the idle client's.
  std::size_t sleepers = clock_.pendingSleepers();
  for (int unchanged = 0; unchanged < 5;) {
    // Quiet for a while: only time tells that no timer is still to come.
    std::this_thread::sleep_for(20ms);
    const std::size_t now = clock_.pendingSleepers();
    unchanged = now == sleepers ? unchanged + 1 : 0;
    sleepers = now;
  }
  test::LoopbackClient idle(p);
  ASSERT_TRUE(idle.connected());
  idle.send("GET /v1/local/dev");
  ASSERT_TRUE(
      waitUntilOnMain("clock_.pendingSleepers() > sleepers", [&] { return clock_.pendingSleepers() > sleepers; }));
  // The timer starts again when the bytes are read, which the test cannot
  // see: let idle time pass until the server gives up.
  test::LoopbackClient::Reply cutOff;
  for (int i = 0; i < 20 && !cutOff.closed; ++i) {
    clock_.advance(31s);
    cutOff = idle.read(250ms);
  }
  EXPECT_TRUE(cutOff.closed);
  EXPECT_NE(cutOff.bytes.find("400 Bad Request"), std::string::npos);

  // 100 wrong pairing codes lock pairing; the status says so. Ten addresses
  // keep each under the per-peer budget without letting time pass, in which
  // the count would forget wrong codes.
  const std::string key = DeviceIdentity::generate().publicKeyBase64URL();
  for (int i = 0; i < 100; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i / 10);
    test::LoopbackClient client(p, source.c_str());
    const std::string code = (i % 2 ? "1" : "2") + std::string(7, static_cast<char>('0' + i % 10));
    client.send("GET /v1/controllers/devices HTTP/1.1\r\nAuthorization: Bearer local.v1." + code + "." + key +
                "\r\n\r\n");
    client.read();
  }
  ASSERT_TRUE(waitUntilOnMain("plane_->status().pairingLocked", [this] { return plane_->status().pairingLocked; }));

  // A blocked peer is refused before anything else; the others are not.
  onMain([this] {
    audit_->block("127.0.0.3");
    return 0;
  });
  test::LoopbackClient blocked(p, "127.0.0.3");
  blocked.send("GET /v1/local/device HTTP/1.1\r\n\r\n");
  EXPECT_NE(blocked.read().bytes.find("remote_peer_blocked"), std::string::npos);

  test::LoopbackClient good(p);
  good.send("GET /v1/local/device HTTP/1.1\r\n\r\n");
  auto served = good.read();
  EXPECT_NE(served.bytes.find("HTTP/1.1 200"), std::string::npos) << served.bytes.substr(0, 300);
}

// A browser on the network sees the host and the version-two keys arrive
// when the local authorization listener becomes ready.
TEST_F(LocalNetworkControlPlaneTest, BonjourAnnouncementFollowsReadiness) {
  if (!std::getenv("VANTREL_IN_AVAHI_NAMESPACE")) GTEST_SKIP() << "runs inside with-avahi.sh";
  auto avahi = makeAvahiServiceAdvertiser();
  ASSERT_TRUE(avahi);
  advertiserInUse_ = avahi.get();
  makePlane(Mode::advertise);
  start();
  ASSERT_TRUE(waitUntilOnMain("plane_->status().isRunning", [this] { return plane_->status().isRunning; }));
  const std::string port = std::to_string(this->port());

  std::string seen;
  ASSERT_TRUE(test::eventuallyBrowsed(
      [&](const std::string& out) { return out.find(";" + port + ";") != std::string::npos; }, seen))
      << seen;
  EXPECT_NE(seen.find("Studio"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"version=1\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"platform=macos\""), std::string::npos) << seen;
  EXPECT_EQ(seen.find("authorizationVersion"), std::string::npos) << seen;

  reportV2(StateKind::ready);
  ASSERT_TRUE(test::eventuallyBrowsed(
      [](const std::string& out) { return out.find("\"authorizationMode=advertise\"") != std::string::npos; }, seen))
      << seen;
  EXPECT_NE(seen.find("\"authorizationVersion=2\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"authorizationPort=4242\""), std::string::npos) << seen;

  onMain([this] {
    plane_.reset();
    return 0;
  });
  avahi.reset();
}

}  // namespace
}  // namespace vantrel
