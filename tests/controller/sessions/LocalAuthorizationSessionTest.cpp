// The controller model against the real host in "preferV2": enrolment
// through the hosted assertion service (the fake control plane over TLS),
// the owner's approval in the host's ledger, a command answered over the
// authorized session with no envelope posted, the end, and an end owed
// while the host could not be reached, delivered by the background retry.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>

#include "tests/controller/sessions/SignedInHostTest.h"
#include "tests/support/HttpRuntime.h"

namespace vantrel::test {
namespace {

using E = VantrelLocalAuthorizationError;

// The controller's connection to the host: counts what it sends by path and
// fails every request while the host is "unreachable".
class SwitchableTransport final : public HttpTransport {
 public:
  explicit SwitchableTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}

  asio::awaitable<Result<HttpResponse, TransferError>> send(HttpRequest request) override {
    count(request.url);
    if (unreachable) co_return Unexpected{TransferError{"host unreachable", TransferError::Kind::cannotConnect}};
    if (attemptDelay.count() > 0 && request.url.find("/v2/authorization/attempt") != std::string::npos) {
      asio::steady_timer timer(co_await asio::this_coro::executor, attemptDelay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return co_await inner_->send(std::move(request));
  }
  asio::awaitable<Status<TransferError>> stream(HttpRequest request,
                                                std::function<void(const HttpResponse& head)> onHead,
                                                std::function<bool(std::string_view chunk)> onChunk) override {
    count(request.url);
    return inner_->stream(std::move(request), std::move(onHead), std::move(onChunk));
  }
  int sentTo(std::string_view fragment) const {
    std::lock_guard guard(lock_);
    int n = 0;
    for (const auto& url : urls_) n += url.find(fragment) != std::string::npos;
    return n;
  }

  std::atomic<bool> unreachable{false};
  // Holds every sealed attempt (ends included) this long before it goes out.
  std::chrono::milliseconds attemptDelay{0};

 private:
  void count(const std::string& url) {
    std::lock_guard guard(lock_);
    urls_.push_back(url);
  }
  std::shared_ptr<HttpTransport> inner_;
  mutable std::mutex lock_;
  std::vector<std::string> urls_;
};

class LocalAuthorizationSessionTest : public SignedInHostTest {
 protected:
  LocalAuthorizationSessionTest() {
    hostEnvironment_ = {"VANTREL_LOCAL_AUTHORIZATION_V2_MODE=preferV2",
                        "VANTREL_LOCAL_AUTHORIZATION_PORT=" + std::to_string(authorizationPort_)};
  }

  // The host as discovery lists it: the local API and its authorization endpoint.
  void adoptV2Host(ControllerHarness& h) {
    adoptHost(h, [this](LocalNetworkMac& mac) {
      mac.localAuthorizationV2URL = "http://127.0.0.1:" + std::to_string(authorizationPort_);
      mac.localAuthorizationV2Mode = VantrelLocalAuthorizationRolloutMode::preferV2;
    });
  }

  const int authorizationPort_ = freePort();
};

TEST_F(LocalAuthorizationSessionTest, EnrolsOpensCommandsAndEndsOwedEnds) {
  ControllerHarness h;
  h.trustHostedCA(service_.caFile());
  h.apiURL = service_.baseURL();
  auto route = std::make_shared<SwitchableTransport>(std::make_shared<CurlTransport>(test::httpRuntime()));
  h.routeTransport = route;
  ASSERT_TRUE(h.tokens->write("account-token", VantrelTokenKey::authSessionToken).ok());
  auto& model = h.make();
  adoptV2Host(h);

  // The first enrolment waits for the owner; the legacy path is fenced off
  // from then on.
  auto waiting = prepare(h);
  ASSERT_FALSE(waiting);
  ASSERT_TRUE(waiting.error().as<VantrelLocalAuthorizationError>()) << waiting.error().localizedDescription();
  EXPECT_EQ(*waiting.error().as<VantrelLocalAuthorizationError>(), E::awaitingOwnerApproval);
  EXPECT_FALSE(model.localAuthorizationV2Session());
  const auto& device = model.selectedLocalMac()->device;
  EXPECT_EQ(model.localAuthorizationV2FenceStore().fenceState(device.id, device.publicKey),
            VantrelLocalAuthorizationV2FenceState::match);

  ASSERT_EQ(ownerApproves(), 1);
  auto prepared = prepare(h);
  ASSERT_TRUE(prepared) << prepared.error().localizedDescription() << "\n" << host_->output();
  ASSERT_TRUE(model.localAuthorizationV2Session());
  EXPECT_EQ(model.localAuthorizationV2Session()->hostId, device.id);
  // Preparing the bound Mac again asks the host nothing.
  const int exchanges = route->sentTo("/v2/authorization/exchange");
  ASSERT_TRUE(prepare(h));
  EXPECT_EQ(route->sentTo("/v2/authorization/exchange"), exchanges);

  // A command travels as a sealed attempt and is answered at once.
  model.state.set(ScreenState::ready());
  h.await(model.sendKeyboardText("v2", true));
  EXPECT_EQ(model.lastMessage(), "Text command sent");
  EXPECT_EQ(model.sessions().lastCommandSecurity(), "Local authorization v2 AEAD");
  EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
      << model.sessions().lastCommandResultSummary().value_or("");
  EXPECT_EQ(model.sessions().commandCount(), 1);
  EXPECT_EQ(route->sentTo("/commands"), 0);
  EXPECT_GE(route->sentTo("/v2/authorization/attempt"), 1);

  // The end is confirmed by the host.
  h.await(model.endSession("user_ended"));
  EXPECT_EQ(model.lastMessage(), "Session ended");
  EXPECT_FALSE(model.localAuthorizationV2Session());
  EXPECT_EQ(model.pendingLocalAuthorizationV2SessionEnds().size(), 0u);

  // A new session, ended while the host cannot be reached: the end stays
  // owed, and the background clean-up delivers it once the host answers.
  ASSERT_TRUE(prepare(h));
  ASSERT_TRUE(model.localAuthorizationV2Session());
  route->unreachable = true;
  h.await(model.endSession("user_ended"));
  EXPECT_EQ(model.lastMessage(), "Vantrel could not confirm whether the operation completed.");
  EXPECT_FALSE(model.localAuthorizationV2Session());
  EXPECT_EQ(model.pendingLocalAuthorizationV2SessionEnds().size(), 1u);
  route->unreachable = false;
  const int attempts = route->sentTo("/v2/authorization/attempt");
  h.await(model.cleanUpLocalAuthorizationOnBackground());
  EXPECT_EQ(route->sentTo("/v2/authorization/attempt"), attempts + 1);
  EXPECT_EQ(model.pendingLocalAuthorizationV2SessionEnds().size(), 0u);

  // Two preparations overlap while a stale binding is being ended: the one
  // that finishes last keeps its session, and the one it displaces is ended
  // on the host rather than left open there.
  ASSERT_TRUE(prepare(h));
  auto stale = *model.localAuthorizationV2Session();
  stale.hostIdentityKey = "stale-" + stale.hostIdentityKey;
  model.setLocalAuthorizationV2SessionForTesting(stale);
  route->attemptDelay = std::chrono::seconds(5);
  const int before = route->sentTo("/v2/authorization/attempt");
  int finished = 0;
  std::vector<bool> succeeded;
  auto start = [&] {
    model.spawn([](VantrelAppModel& m, int& done, std::vector<bool>& ok) -> asio::awaitable<void> {
      ok.push_back(static_cast<bool>(co_await m.prepareSelectedLocalMacAuthorization()));
      ++done;
    }(model, finished, succeeded));
  };
  // The second starts once the first is ending the stale binding (a host
  // takes one enrolment of a controller at a time), and binds its session
  // while the first still waits for that end.
  start();
  ASSERT_TRUE(
      h.runUntil([&] { return route->sentTo("/v2/authorization/attempt") > before; }, std::chrono::seconds(30)));
  start();
  ASSERT_TRUE(h.runUntil([&] { return finished == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(succeeded, std::vector<bool>({true, true}));
  ASSERT_TRUE(model.localAuthorizationV2Session());
  // The stale binding's end and the displaced session's end.
  EXPECT_EQ(route->sentTo("/v2/authorization/attempt"), before + 2);
  EXPECT_EQ(model.pendingLocalAuthorizationV2SessionEnds().size(), 0u);
}

}  // namespace
}  // namespace vantrel::test
