// The update routes of the real agent: a signed controller asks whether a
// newer agent is available and asks for it to be installed, against a
// manifest served over HTTPS on loopback with a certificate authority made
// for the run; the audit log names both calls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/status/StatusSettings.h"
#include "agent/update/InstallerConfiguration.h"
#include "agent/update/RecoveryLock.h"
#include "core/json/Json.h"
#include "core/model/SecurityAudit.h"
#include "platform/defaults/FileSettingsStore.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/LocalAgentTest.h"
#include "tests/integration/LocalController.h"
#include "tests/support/FakeControlPlane.h"

namespace vantrel::test {
namespace {
namespace update_routes {

constexpr const char* kManifestPath = "/downloads/mac-agent/latest.json";
constexpr const char* kDownload = "https://127.0.0.1/downloads/Vantrel-999.0.dmg";
constexpr const char* kInstruction =
    "After the download finishes: Open the downloaded DMG, drag VantrelMacAgent.app to Applications, and reopen it. "
    "The installed app path is /Applications/VantrelMacAgent.app.";

std::string manifest(const std::string& version, const std::string& build, const std::string& download) {
  return R"({"version":")" + version + R"(","build":")" + build +
         R"(","releaseDate":"2024-05-01T10:00:00Z","downloadURL":")" + download + R"(","sha256":")" +
         std::string(64, 'A') +
         R"(","size":1024,"minimumSystemVersion":"1.0","notarized":true,"releaseNotes":["Faster start."]})";
}

class UpdateRoutesProcessTest : public LocalAgentTest {
 protected:
  void startAgent() {
    // Only the routes ask for the manifest: the menu's own check stays off.
    FileSettingsStore settings(home_ / "config" / "vantrel" / "settings.json");
    ASSERT_TRUE(settings.setBool(statusSettings::kAutoCheckUpdates, false).ok());

    const std::string tlsAddress = manifests_.baseURL().substr(std::string("https://").size());
    agent_ = spawnLocalAgent(home_, tokens(), x_->displayName(),
                             {std::string("VANTREL_MAC_UPDATE_MANIFEST_URL=https://127.0.0.1") + kManifestPath,
                              "VANTREL_MAC_UPDATE_CA_FILE=" + manifests_.caFile(),
                              "VANTREL_MAC_UPDATE_CONNECT_TO=127.0.0.1:443:" + tlsAddress});
    ASSERT_TRUE(agent_);
    auto base = localAgentBaseURL(*agent_);
    ASSERT_TRUE(base) << agent_->output();
    base_ = *base;
    ASSERT_NO_FATAL_FAILURE(controller_.connect(base_));
  }

  void serve(std::string body) { manifests_.enqueue("GET", kManifestPath, CannedReply::json(200, std::move(body))); }

  // The reply's keys in order, and the reader of its values.
  struct Reply {
    int status = 0;
    std::vector<std::string> keys;
    std::string body;
  };
  Reply send(const std::string& method, const std::string& target) {
    LocalAgentReply reply = controller_.send(
        method, target, method == "POST" ? std::optional<std::string>("{}") : std::optional<std::string>());
    Reply out{reply.status, {}, reply.body};
    if (reply.status == 200) out.keys = json::Document::parse(reply.body).root().object().keys();
    return out;
  }
  // The audit log newest first, without what reading it added (its own
  // authorization).
  std::vector<SecurityAuditEvent> auditEvents() {
    LocalAgentReply reply = controller_.send("GET", "/v1/controllers/security/events");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto audit = json::decode<SecurityAuditResponse>(reply.body);
    EXPECT_TRUE(audit.ok()) << reply.body;
    if (!audit.ok()) return {};
    std::vector<SecurityAuditEvent> events = audit->events;
    std::erase_if(events, [](const SecurityAuditEvent& e) { return e.path == "/v1/controllers/security/events"; });
    return events;
  }
  template <class T>
  static T field(const Reply& reply, std::string_view key) {
    return json::Document::parse(reply.body).root().object().required<T>(key);
  }

  FakeControlPlane manifests_{FakeControlPlane::Options{.tls = true}};
  LocalController controller_{home_ / "tokens"};
};

TEST_F(UpdateRoutesProcessTest, ANewerReleaseIsOfferedForManualInstallAndTheRunningOneIsUpToDate) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string running = agentVersion(mainBundleInfo());
  const std::string runningBuild = agentBuild(mainBundleInfo());

  serve(manifest("999.0", "9999", kDownload));
  Reply check = send("GET", "/v1/local/update");
  ASSERT_EQ(check.status, 200) << check.body << agent_->output();
  EXPECT_EQ(check.keys, (std::vector<std::string>{"status", "currentVersion", "currentBuild", "update",
                                                  "manualDownloadRequired", "manualDownloadURL"}))
      << check.body;
  EXPECT_EQ(field<std::string>(check, "status"), "available");
  EXPECT_EQ(field<std::string>(check, "currentVersion"), running);
  EXPECT_EQ(field<std::string>(check, "manualDownloadURL"), kDownload);
  EXPECT_EQ(manifests_.requestsTo("GET", kManifestPath).size(), 1u);

  serve(manifest("999.0", "9999", kDownload));
  Reply install = send("POST", "/v1/local/update/install");
  ASSERT_EQ(install.status, 200) << install.body;
  EXPECT_EQ(field<std::string>(install, "status"), "installing") << install.body;
  EXPECT_EQ(field<std::string>(install, "message"), kInstruction);
  EXPECT_EQ(field<std::string>(install, "manualDownloadURL"), kDownload);
  EXPECT_EQ(manifests_.requestsTo("GET", kManifestPath).size(), 2u);

  const std::vector<SecurityAuditEvent> events = auditEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].outcome, "update_install_installing");
  EXPECT_EQ(events[0].path, "/v1/local/update/install");
  EXPECT_EQ(events[0].detail, "Mac agent update installing; update=999.0 (9999)");
  EXPECT_EQ(events[1].outcome, "update_check_available");
  EXPECT_EQ(events[1].method, "GET");
  EXPECT_EQ(events[0].controllerId, events[1].controllerId);
  EXPECT_EQ(events[0].controllerId.value_or("").rfind("local-controller-", 0), 0u);

  serve(manifest(running, runningBuild, kDownload));
  Reply current = send("GET", "/v1/local/update");
  ASSERT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(current.keys, (std::vector<std::string>{"status", "currentVersion", "currentBuild"})) << current.body;
  EXPECT_EQ(field<std::string>(current, "status"), "up_to_date");
  EXPECT_EQ(field<std::string>(current, "currentVersion"), running);
  EXPECT_EQ(field<std::string>(current, "currentBuild"), runningBuild);
}

TEST_F(UpdateRoutesProcessTest, AnUnsignedRequestIsRefusedBeforeTheManifestIsFetched) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  serve(manifest("999.0", "9999", kDownload));
  EXPECT_EQ(controller_.send("GET", "/v1/local/update", {}, false).status, 401);
  EXPECT_EQ(controller_.send("POST", "/v1/local/update/install", std::string("{}"), false).status, 401);
  EXPECT_TRUE(manifests_.requestsTo("GET", kManifestPath).empty());
}

TEST_F(UpdateRoutesProcessTest, RecoveryAtWorkBlocksDeliveryWithTheGateText) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // Another process recovering an update holds the recovery lock exclusively;
  // the agent only ever observes, so it reads the transaction as pending.
  const auto configuration = MacAgentUpdateInstaller::Configuration::standard(
      environmentFrom({{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()}}));
  auto recovering = MacAgentUpdateRecoveryLock::acquire(configuration, true, true);
  ASSERT_TRUE(recovering);

  serve(manifest("999.0", "9999", kDownload));
  for (const char* method : {"GET", "POST"}) {
    Reply blocked = send(method, method == std::string("GET") ? "/v1/local/update" : "/v1/local/update/install");
    ASSERT_EQ(blocked.status, 200) << blocked.body;
    EXPECT_EQ(blocked.keys, (std::vector<std::string>{"status", "currentVersion", "currentBuild", "message"}))
        << blocked.body;
    EXPECT_EQ(field<std::string>(blocked, "status"), "failed");
    EXPECT_EQ(field<std::string>(blocked, "message"),
              "Finish the pending update recovery before downloading another release. If update recovery blocks the "
              "download or another retry, inspect ~/.local/state/Vantrel/mac-agent-update.log before retrying.");
  }
  // The gate holds before the release check.
  EXPECT_TRUE(manifests_.requestsTo("GET", kManifestPath).empty());

  const std::vector<SecurityAuditEvent> events = auditEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].outcome, "update_install_failed");
  EXPECT_EQ(events[0].detail, "Mac agent update failed; update=none");
  EXPECT_EQ(events[1].outcome, "update_check_failed");

  // Once recovery lets go, delivery goes on.
  recovering.reset();
  Reply offered = send("GET", "/v1/local/update");
  EXPECT_EQ(field<std::string>(offered, "status"), "available") << offered.body;
}

}  // namespace update_routes
}  // namespace
}  // namespace vantrel::test
