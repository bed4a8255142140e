// The update routes through the route dispatcher, with a scripted controller
// authorization, a scripted manual delivery coordinator and the audit store
// on a temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/local/LocalIdentifiers.h"
#include "agent/local/SecurityAuditStore.h"
#include "agent/local/UpdateRoutes.h"
#include "core/concurrency/ManualClock.h"
#include "tests/agent/local/LocalTestRequest.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel {
namespace {
namespace update_routes {

using test::runAsync;
using AuthResult = Result<LocalControllerAuth, LocalHTTPError>;
using Discovery = MacAgentManualDeliveryDiscovery;

asio::awaitable<AuthResult> scriptedAuthorization(AuthResult result) { co_return result; }

// Answers every discovery with the scripted one and counts the calls.
class ScriptedCoordinator final : public MacAgentManualDeliveryCoordinating {
 public:
  asio::awaitable<MacAgentManualDeliveryGate> currentGate() override { co_return discovery.gate; }
  asio::awaitable<MacAgentManualDeliveryDiscovery> discover() override {
    ++discoveries;
    co_return discovery;
  }
  Result<std::string, std::string> manualDownloadURL(const MacAgentUpdateManifest& manifest) override {
    return manifest.downloadURL;
  }

  Discovery discovery;
  int discoveries = 0;
};

const std::string kLogPath = "~/.local/state/Vantrel/mac-agent-update.log";
const std::string kDownload = "https://updates.vantrel.test/downloads/mac-agent/Vantrel-1.5.dmg";
const std::string kOffer = R"({"version":"1.5","build":"21","downloadURL":")" + kDownload + R"(","size":4096})";

Discovery available() {
  Discovery d;
  d.kind = Discovery::Kind::available;
  d.manifest.version = "1.5";
  d.manifest.build = "21";
  d.manifest.downloadURL = kDownload;
  d.manifest.size = 4096;
  d.url = kDownload;
  return d;
}
// Every optional key present: written in the manifest's own order.
Discovery availableWithEverything() {
  Discovery d = available();
  d.manifest.releaseDate = "2024-05-01T10:00:00Z";
  d.manifest.sha256 = std::string(64, 'a');
  d.manifest.minimumSystemVersion = "6.1";
  d.manifest.notarized = true;
  d.manifest.releaseNotes = std::vector<std::string>{"Faster start.", "Fewer prompts."};
  return d;
}
Discovery upToDate() {
  Discovery d;
  d.kind = Discovery::Kind::upToDate;
  d.currentVersion = "1.4.2";
  d.currentBuild = "20";
  return d;
}
Discovery withText(Discovery::Kind kind, std::string text) {
  Discovery d;
  d.kind = kind;
  d.text = std::move(text);
  return d;
}
Discovery pendingTransaction() {
  Discovery d;
  d.kind = Discovery::Kind::blocked;
  d.gate = MacAgentManualDeliveryGate::blocked(MacAgentUpdateOutcomeObservation::pending("tx-7"));
  return d;
}

struct RouteCase {
  const char* name;
  Discovery discovery;
  bool install;
  std::string body;  // the whole reply, keys in order
  std::string outcome;
  std::string detail;
};

std::vector<RouteCase> routeCases() {
  const std::string instruction =
      "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and reopen it. "
      "The installed app path is /Applications/VantrelMacAgent.app.";
  const std::string pendingText =
      "Finish the pending update recovery before downloading another release. Transaction tx-7 is still pending. "
      "If update recovery blocks the download or another retry, inspect " +
      kLogPath + " before retrying.";
  const std::string release = R"("currentVersion":"1.2.0","currentBuild":"7")";
  return {
      {"CheckOffersTheRelease", available(), false,
       R"({"status":"available",)" + release + R"(,"update":)" + kOffer +
           R"(,"manualDownloadRequired":true,"manualDownloadURL":")" + kDownload + R"("})",
       "update_check_available", "Mac agent update available; update=1.5 (21)"},
      {"CheckOffersAFullManifest", availableWithEverything(), false,
       R"({"status":"available",)" + release +
           R"(,"update":{"version":"1.5","build":"21","releaseDate":"2024-05-01T10:00:00Z","downloadURL":")" +
           kDownload + R"(","sha256":")" + std::string(64, 'a') +
           R"(","size":4096,"minimumSystemVersion":"6.1","notarized":true,"releaseNotes":["Faster start.","Fewer prompts."]})"
           R"(,"manualDownloadRequired":true,"manualDownloadURL":")" +
           kDownload + R"("})",
       "update_check_available", "Mac agent update available; update=1.5 (21)"},
      {"InstallAnswersWithTheManualInstruction", available(), true,
       R"({"status":"installing",)" + release + R"(,"update":)" + kOffer + R"(,"message":")" + instruction +
           R"(","manualDownloadRequired":true,"manualDownloadURL":")" + kDownload + R"("})",
       "update_install_installing", "Mac agent update installing; update=1.5 (21)"},
      // The running release as the check saw it, nothing else.
      {"CheckUpToDate", upToDate(), false, R"({"status":"up_to_date","currentVersion":"1.4.2","currentBuild":"20"})",
       "update_check_up_to_date", "Mac agent update up_to_date; update=none"},
      {"InstallUpToDate", upToDate(), true, R"({"status":"up_to_date","currentVersion":"1.4.2","currentBuild":"20"})",
       "update_install_up_to_date", "Mac agent update up_to_date; update=none"},
      {"CheckFailed", withText(Discovery::Kind::failed, "The update server could not be reached."), false,
       R"({"status":"failed",)" + release + R"(,"message":"The update server could not be reached."})",
       "update_check_failed", "Mac agent update failed; update=none"},
      {"InstallRejected", withText(Discovery::Kind::rejected, "The download host is not trusted."), true,
       R"({"status":"failed",)" + release + R"(,"message":"The download host is not trusted."})",
       "update_install_failed", "Mac agent update failed; update=none"},
      {"InstallBlockedByAPendingTransaction", pendingTransaction(), true,
       R"({"status":"failed",)" + release + R"(,"message":")" + pendingText + R"("})", "update_install_failed",
       "Mac agent update failed; update=none"},
  };
}

class UpdateRoutesTest : public ::testing::TestWithParam<RouteCase> {
 protected:
  UpdateRoutesTest() {
    SecurityAuditStore::Options options;
    options.storagePath = temporary_.path() / "security-audit.json";
    options.clock = &clock;
    audit = SecurityAuditStore::open(std::move(options));

    auth.publicKey = "controller-public-key";
    auth.remoteAddress = "::ffff:192.168.1.5";
    auth.routeName = "local-network";

    auto coordinatorOwner = std::make_shared<ScriptedCoordinator>();
    coordinator = coordinatorOwner.get();
    auto service = std::make_shared<const MacAgentUpdateService>(
        MacAgentUpdateService{"1.2.0", "7", coordinatorOwner, manualRecoveryTexts(kLogPath)});
    auto hooks = std::make_shared<UpdateRouteHooks>();
    hooks->authorizeController = [this](const LocalHTTPRequest&) {
      return scriptedAuthorization(refusal ? AuthResult(Unexpected{*refusal}) : AuthResult(auth));
    };
    hooks->auditStore = audit.get();
    hooks->updateService = service;
    installUpdateRoutes(dispatcher, hooks);
  }
  ~UpdateRoutesTest() override { audit->waitForPendingWrites(); }

  static LocalHTTPRequest request(bool install) {
    return install ? test::localRequest("POST", "/v1/local/update/install")
                   : test::localRequest("GET", "/v1/local/update");
  }

  ManualClock clock;
  std::unique_ptr<SecurityAuditStore> audit;
  ScriptedCoordinator* coordinator = nullptr;
  LocalControllerAuth auth;
  std::optional<LocalHTTPError> refusal;
  LocalRouteDispatcher dispatcher;

 private:
  test::TemporaryFolder temporary_;
};

TEST_P(UpdateRoutesTest, RepliesAndRecordsOneEventPerCall) {
  const RouteCase& c = GetParam();
  coordinator->discovery = c.discovery;
  const LocalHTTPRequest r = request(c.install);

  // Nothing is kept between calls: the second answers as the first.
  for (int call = 1; call <= 2; ++call) {
    auto reply = runAsync(dispatcher.routeRequest(r));
    EXPECT_EQ(reply.statusCode, 200);
    auto text = reply.payload.encode();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.body);
    EXPECT_EQ(coordinator->discoveries, call);
    ASSERT_EQ(audit->events().size(), static_cast<std::size_t>(call));
  }

  const SecurityAuditEvent& event = audit->events().front();
  EXPECT_EQ(event.outcome, c.outcome);
  EXPECT_EQ(event.detail, c.detail);
  EXPECT_EQ(event.remoteAddress, "192.168.1.5");
  EXPECT_EQ(event.route, "local-network");
  EXPECT_EQ(event.method, r.method);
  EXPECT_EQ(event.path, r.path);
  EXPECT_EQ(event.controllerId, localControllerId(auth.publicKey));
  EXPECT_EQ(event.controllerId->rfind("local-controller-", 0), 0u);
  EXPECT_EQ(event.controllerId->find(':'), std::string::npos);
  EXPECT_FALSE(event.sessionId);
  EXPECT_EQ(event.id.rfind("security_event_", 0), 0u);
  EXPECT_NE(event.id, audit->events().back().id);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UpdateRoutesTest, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class UpdateRoutesRefusalTest : public UpdateRoutesTest {};

TEST_F(UpdateRoutesRefusalTest, AnUnauthorizedControllerIsRefusedBeforeTheServiceIsAsked) {
  refusal = LocalHTTPError::unauthorized("invalid_local_pairing_token");
  coordinator->discovery = available();
  for (bool install : {false, true}) {
    auto refused = test::refusalOf([&] { (void)runAsync(dispatcher.routeRequest(request(install))); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode(), 401);
  }
  EXPECT_EQ(coordinator->discoveries, 0);
  EXPECT_TRUE(audit->events().empty());
}

}  // namespace update_routes
}  // namespace
}  // namespace vantrel
