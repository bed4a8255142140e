// Every operation the controller's screens call, run once through the
// controller model against the real host, in the order a person meets them:
// the account on the fake hosted control plane, the controller's hosted
// registration and the host's hosted pairing, the local routes, the session
// and its actions, the security monitor, the saved routes, and the settings
// a new model reads back. Each row checks the effect on the host or on what
// the model keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "controller/routes/DeviceProbe.h"
#include "core/storage/FileTokenStore.h"
#include "core/util/Text.h"
#include "core/util/URLEncoding.h"
#include "platform/http/CurlTransport.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/integration/FreshInstall.h"
#include "tests/integration/LocalAgentProcess.h"
#include "tests/integration/StatusMenuDriver.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/CodexFixtureHome.h"
#include "tests/support/FakeControlPlane.h"
#include "tests/support/HttpRuntime.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XTestServer.h"
#include "tests/support/platform/x11/FakeClipboard.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

FakeControlPlane::Options overTLS() {
  FakeControlPlane::Options options;
  options.tls = true;
  return options;
}

// The real host on a private display, its home holding Codex projects, with
// the hosted agent on against the fake hosted control plane and its tray
// menu readable; a controller model built by the controller's assembly.
class ControllerOperationsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XTestServer::start(whyNot);
    if (!x_) VANTREL_SKIP_MISSING_SERVICE("no X server: " << whyNot);
    writeStandardCodexHome(home_);
    host_ = spawnLocalAgent(home_.path(), tokens(), x_->displayName(),
                            {"VANTREL_API_URL=" + service_.baseURL(), "VANTREL_API_CA_FILE=" + service_.caFile(),
                             "VANTREL_ENABLE_CLOUD_AGENT=1", menu_.environmentEntry()});
    ASSERT_TRUE(host_);
    ASSERT_TRUE(menu_.attach(*host_)) << host_->output();
    auto base = localAgentBaseURL(*host_);
    ASSERT_TRUE(base) << host_->output();
    hostURL_ = *base;

    h_.trustHostedCA(service_.caFile());
    h_.apiURL = service_.baseURL();
    h_.env["VANTREL_ACCOUNT_WEB_ORIGIN"] = service_.baseURL();
    h_.env["VANTREL_SHOW_CLOUD_REGISTRATION"] = "1";
    h_.env["VANTREL_MAC_CONTROLLER_ROUTE_FILE"] = (folder_.path() / "routes.b64").string();
  }
  void TearDown() override {
    if (host_) host_->stop();
  }

  fs::path tokens() const { return home_.path() / "tokens"; }
  std::string owner(const std::string& command) {
    return shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + tokens().string() + "' " + command);
  }
  std::optional<std::string> hostToken(VantrelTokenKey key) {
    auto store = FileTokenStore::open(tokens());
    if (!store) return std::nullopt;
    auto read = store->read(key);
    return read ? *read : std::nullopt;
  }
  // What the browser does with the sign-in page: it sends the person back
  // to the app's callback URL.
  std::string browserSignIn(VantrelAppModel& model) {
    auto url = model.account().prepareAccountSignInURL();
    EXPECT_TRUE(url) << url.error().localizedDescription();
    if (!url) return {};
    HttpRequest request;
    request.url = *url;
    auto reply = runAsync(h_.transport()->send(request));
    EXPECT_TRUE(reply && reply->status == 302);
    const std::string* location = reply ? reply->header("Location") : nullptr;
    return location ? *location : std::string();
  }

  // The hosted pairing code the host's menu shows while it waits.
  std::string hostedPairingCode() {
    const std::regex code("Pairing Code: (CODE-[0-9]+)");
    std::string found;
    waitUntil(
        "the host's menu shows a hosted pairing code",
        [&] {
          std::smatch match;
          for (const std::string& row : menu_.menu()) {
            if (std::regex_search(row, match, code)) found = match[1].str();
          }
          return !found.empty();
        },
        std::chrono::seconds(20));
    return found;
  }

  // Runs a model operation to its end while the model's clock follows real
  // time; an operation the host holds for the owner runs again once the
  // owner approved the waiting key.
  void run(const std::function<asio::awaitable<void>()>& operation) { h_.awaitTicking(operation()); }
  void runApproving(const std::function<asio::awaitable<void>()>& operation, const std::function<bool()>& done) {
    run(operation);
    if (done()) return;
    owner("approve");
    run(operation);
  }
  std::string message() { return h_.model().lastMessage().value_or("(none)"); }

  std::unique_ptr<XTestServer> x_;
  TemporaryFolder folder_;
  CodexHome home_;
  FakeControlPlane service_{overTLS()};
  StatusMenuDriver menu_{folder_.path() / "menu.fifo"};
  std::unique_ptr<ChildProcess> host_;
  std::string hostURL_;
  ControllerHarness h_;
};

TEST_F(ControllerOperationsEndToEndTest, EveryScreenOperationReachesTheHost) {
  VantrelAppModel& model = h_.make();
  // Nothing serves these addresses: saving a route asks only the host over
  // the local network, and the routes' own checks fall back or fail.
  const std::string meshURL = "https://127.0.0.1:" + std::to_string(freePort());
  const std::string tunnelURL = "https://127.0.0.1:" + std::to_string(freePort());
  auto clipboard = std::make_shared<FakeClipboard>();
  model.clipboard().controllerClipboard = clipboard;
  auto app = XTestClient::start(*x_, "second window", {"--class", "SecondApp"});
  ASSERT_TRUE(app);
  AppInfo pinned;
  pinned.name = "SecondApp";
  pinned.bundleIdentifier = "SecondApp";
  Device device;
  std::string firstSession;
  std::string localCode;
  std::optional<SecurityRetentionPolicy> retentionBefore;
  std::vector<PhoneMediaUploadResult> uploaded;

  struct Row {
    const char* name;
    std::function<void()> call;
    std::function<void()> check;
  };
  const Row rows[] = {
      // ---- account and hosted registration ----
      {"sign in through the account page",
       [&] {
         const std::string callback = browserSignIn(model);
         run([&] { return model.redeemNativeAuthorization(callback); });
       },
       [&] {
         EXPECT_EQ(model.account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn)
             << model.account().accountLastError().value_or("");
         EXPECT_EQ(model.accountStatusText(), "owner@example.test");
       }},
      {"register this controller",
       [&] {
         model.bootstrapToken.set(FakeControlPlane::kBootstrapToken);
         run([&] { return model.registerController(); });
       },
       [&] {
         EXPECT_TRUE(model.vpsControllerRegistered()) << model.state().message;
         EXPECT_TRUE(h_.tokens->read(VantrelTokenKey::controllerToken).value());
       }},
      {"approve the host's hosted pairing",
       [&] {
         model.enrollmentApprovalCode.set(hostedPairingCode());
         run([&] { return model.approveMacPairing(); });
       },
       [&] {
         EXPECT_TRUE(message().starts_with("Approved ")) << message() << " / " << model.state().message;
         // The host claims its agent token on its next poll.
         EXPECT_TRUE(waitUntil(
             "the host holds its agent token", [&] { return hostToken(VantrelTokenKey::agentToken).has_value(); },
             std::chrono::seconds(20)))
             << host_->output();
       }},

      // ---- the host on the local network ----
      {"submit the host's Local Pairing Code",
       [&] {
         auto probed = runAsync(probeDevice(hostURL_, h_.transport()));
         ASSERT_TRUE(probed) << probed.error().localizedDescription();
         const LocalNetworkMac mac = localNetworkMac(*probed, hostURL_, "localhost", 0);
         h_.onMain([&] { model.adoptProbedLocalMac(mac); });
         device = mac.device;
         localCode = std::string(trimmedWhitespaceAndNewlines(owner("pairing-code")));
         model.setLocalPairingCodeEntryDraft(localCode, device.id);
         bool submitted = false;
         run([&]() -> asio::awaitable<void> { submitted = co_await model.submitLocalPairingCode(device); });
         EXPECT_TRUE(submitted) << message();
       },
       [&] {
         EXPECT_EQ(model.localPairingCode(device.id).kind, LocalPairingCodeLookup::Kind::saved);
         ASSERT_TRUE(model.selectedLocalMac());
         EXPECT_EQ(model.selectedLocalMac()->device.id, device.id);
       }},
      {"prepare the local authorization",
       [&] {
         std::optional<ModelStatus> prepared;
         auto prepare = [&]() -> asio::awaitable<void> {
           prepared = co_await model.prepareSelectedLocalMacAuthorization();
         };
         runApproving(prepare, [&] { return prepared && static_cast<bool>(*prepared); });
         ASSERT_TRUE(prepared);
         EXPECT_TRUE(static_cast<bool>(*prepared)) << prepared->error().localizedDescription();
       },
       [&] { EXPECT_TRUE(model.selectedLocalMac()); }},
      // The host's record is read with a credential of its own, which the
      // owner approves once.
      {"choose the local network route",
       [&] {
         runApproving([&] { return model.selectRoute(device); },
                      [&] { return model.selectedDeviceSnapshot().has_value(); });
       },
       [&] {
         ASSERT_TRUE(model.selectedLocalMac()) << message();
         EXPECT_FALSE(model.selectedDirectMac());
         EXPECT_TRUE(model.selectedDeviceSnapshot()) << message();
         EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
         EXPECT_EQ(h_.defaults.getString("vantrel.connectionPolicy.v1"), "local_only");
       }},
      {"save a Private Mesh route from a setup link",
       [&] {
         ASSERT_TRUE(
             model.importSetupCode("vantrel://route?kind=private-mesh&url=" + percentEncodedQueryComponent(meshURL)));
         runApproving([&] { return model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt); },
                      [&] { return !model.privateMeshRoutes().empty(); });
       },
       [&] {
         ASSERT_EQ(model.privateMeshRoutes().size(), 1u) << message();
         EXPECT_EQ(model.privateMeshRoutes()[0].baseURLString, meshURL);
         EXPECT_FALSE(model.privateMeshRoutes()[0].tokenSecret.empty());
       }},
      // Nothing serves the mesh address here: the route choice falls back
      // to the same host nearby.
      {"choose the Private Mesh route",
       [&] { run([&] { return model.checkSavedRouteAvailability(model.privateMeshRoutes().at(0)); }); },
       [&] {
         EXPECT_EQ(message(), "Private Mesh was unavailable; using Local Network for " + device.name + ".");
         EXPECT_TRUE(model.selectedLocalMac());
         EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
       }},
      {"test the Private Mesh route", [&] { run([&] { return model.testPrivateMeshRoute(std::nullopt); }); },
       [&] {
         EXPECT_TRUE(message().starts_with("Private Mesh route failed: ")) << message();
         EXPECT_FALSE(model.routes().privateMeshVerification().provenRoute);
       }},
      {"save an integrated WireGuard route",
       [&] {
         h_.onMain([&] { model.setIntegratedWireGuardURLString(tunnelURL); });
         runApproving(
             [&] { return model.saveDirectAccessRoute(DirectAccessRouteKind::integratedWireGuard, std::nullopt); },
             [&] { return !model.integratedWireGuardRoutes().empty(); });
       },
       [&] {
         ASSERT_EQ(model.integratedWireGuardRoutes().size(), 1u) << message();
         EXPECT_EQ(model.integratedWireGuardRoutes()[0].baseURLString, tunnelURL);
         EXPECT_EQ(model.routes().directInternetMacs().size(), 2u);
       }},
      // The public-port route kind is gone; saving one says what to use.
      {"save a Direct Internet route", [&] { h_.onMain([&] { model.saveDirectInternetRoute(); }); },
       [&] {
         EXPECT_EQ(message(),
                   "Direct Internet has been removed. Use Private Mesh for no-public-port access away from home.");
         EXPECT_EQ(model.routes().directInternetMacs().size(), 2u);
       }},
      {"choose the relay route kind, then the local one again",
       [&] {
         h_.onMain([&] { model.applyRouteChoice(ConnectionRouteKind::vpsRelay, device.id); });
         EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::directPreferred);
         h_.onMain([&] { model.applyRouteChoice(ConnectionRouteKind::localNetwork, device.id); });
       },
       [&] {
         EXPECT_EQ(model.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
         EXPECT_EQ(h_.defaults.getString("vantrel.connectionPolicy.v1"), "local_only");
       }},
      {"run the travel readiness check", [&] { run([&] { return model.runTravelReadinessCheck(std::nullopt); }); },
       [&] {
         ASSERT_TRUE(model.routeChoice().travelReadinessReport()) << message();
         EXPECT_FALSE(model.routeChoice().travelReadinessReport()->checks.empty());
         EXPECT_FALSE(model.routeChoice().isTravelReadinessRunning());
       }},

      // ---- the session ----
      {"connect", [&] { runApproving([&] { return model.connect(device); }, [&] { return model.isSessionLive(); }); },
       [&] {
         ASSERT_TRUE(model.isSessionLive()) << message() << "\n" << host_->output();
         EXPECT_EQ(model.activeRouteLabel(), "Local");
         EXPECT_EQ(model.sessions().activeSession()->deviceId, device.id);
         firstSession = model.sessions().activeSession()->id;
       }},
      {"refresh the session", [&] { run([&] { return model.refreshActiveSession(); }); },
       [&] {
         EXPECT_EQ(model.sessions().activeSession()->status, "active");
         EXPECT_TRUE(model.screenPreviewLoopRunning());
         EXPECT_TRUE(h_.tickUntil([&] { return model.preview().latestScreenFrameData().has_value(); })) << message();
       }},
      // The host ended the session while the controller slept, as it does
      // for a client that stopped answering; the restore opens a new one.
      {"restore after a simulated sleep",
       [&] {
         RemoteSession slept = *model.sessions().activeSession();
         run([&] { return model.endSession("user_ended"); });
         ASSERT_FALSE(model.sessions().activeSession());
         slept.status = "ended";
         slept.metadata["endedReason"] = JSONValue::string("native_dead_client_heartbeat_timeout");
         auto route = model.controlRoute();
         ASSERT_TRUE(route) << route.error().localizedDescription();
         bool restored = false;
         run([&]() -> asio::awaitable<void> { restored = co_await model.restoreSessionAfterSleep(slept, *route); });
         EXPECT_TRUE(restored);
       },
       [&] {
         ASSERT_TRUE(model.isSessionLive()) << message();
         EXPECT_NE(model.sessions().activeSession()->id, firstSession);
       }},
      {"send text", [&] { run([&] { return model.sendKeyboardText("hello", true); }); },
       [&] {
         EXPECT_EQ(message(), "Text command sent");
         EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
             << model.sessions().lastCommandResultSummary().value_or("");
       }},
      {"move the pointer",
       [&] {
         ASSERT_TRUE(x_->run({"xdotool", "mousemove", "100", "100"}));
         run([&] { return model.sendPointerMove(12.5, 6.25); });
       },
       // 12.5 and 6.25 gesture units are 40 and 20 host pixels.
       [&] {
         EXPECT_TRUE(h_.tickUntil([&] {
           return x_->run({"xdotool", "getmouselocation"}).value_or("").starts_with("x:140 y:120 ");
         }));
       }},
      {"send a shortcut", [&] { run([&] { return model.sendKeyRepeated("tab", {"shift"}, 2, true); }); },
       [&] {
         EXPECT_EQ(message(), "Shortcut command sent");
         EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
             << model.sessions().lastCommandResultSummary().value_or("");
       }},
      {"scroll", [&] { run([&] { return model.sendScroll(0, -3); }); },
       [&] {
         EXPECT_EQ(message(), "Scroll sent");
         EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
             << model.sessions().lastCommandResultSummary().value_or("");
       }},
      {"upload a file from the controller",
       [&] {
         std::vector<PhoneMediaUploadRequest> requests{
             {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "memo.txt", "text/plain", Bytes{'m', 'e', 'm', 'o'}}};
         run([&]() -> asio::awaitable<void> { uploaded = co_await model.uploadPhoneMedia(requests, true); });
       },
       [&] {
         ASSERT_EQ(uploaded.size(), 1u) << message();
         std::ifstream landed(uploaded[0].path, std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(landed), {}), "memo");
         EXPECT_TRUE(h_.tickUntil([&] {
           return x_->run({"xclip", "-o", "-selection", "clipboard"}) == std::optional<std::string>(uploaded[0].path);
         }));
       }},
      {"choose the video transport",
       [&] { run([&] { return model.selectVideoTransportMode(VantrelVideoTransportMode::webRTC); }); },
       [&] {
         EXPECT_EQ(message(), "Using Stable WebRTC video");
         EXPECT_EQ(model.stream().videoTransportMode(), VantrelVideoTransportMode::webRTC);
       }},
      {"push the controller clipboard",
       [&] {
         clipboard->simulateExternalChange("from the controller \u2713");
         run([&] { return model.sendControllerClipboardToTarget(); });
       },
       [&] {
         EXPECT_EQ(message(), "Controller clipboard sent to target");
         EXPECT_TRUE(h_.tickUntil([&] {
           return x_->run({"xclip", "-o", "-selection", "clipboard"}) ==
                  std::optional<std::string>("from the controller \u2713");
         }));
       }},
      {"paste the controller clipboard", [&] { run([&] { return model.pasteControllerClipboardIntoTarget(); }); },
       [&] {
         EXPECT_EQ(message(), "Controller clipboard pasted into target");
         EXPECT_EQ(model.sessions().lastCommandStatus(), "succeeded")
             << model.sessions().lastCommandResultSummary().value_or("");
       }},
      {"copy the host's selection", [&] { run([&] { return model.copyMacSelection(); }); },
       [&] {
         EXPECT_TRUE(message().starts_with("Copy sent.") || message().ends_with("copied to controller")) << message();
       }},
      {"open an app", [&] { run([&] { return model.openApp({"SecondApp"}, std::string("SecondApp")); }); },
       [&] {
         EXPECT_EQ(message(), "Open app command sent") << model.sessions().lastCommandResultSummary().value_or("");
       }},
      {"focus an app", [&] { run([&] { return model.focusApp("SecondApp", std::nullopt); }); },
       [&] {
         EXPECT_EQ(message(), "Focus command sent");
         EXPECT_TRUE(app->waitForLine("focus_in", 0, std::chrono::seconds(5)));
       }},
      {"pin an app", [&] { h_.onMain([&] { model.togglePinnedApp(pinned); }); },
       [&] {
         EXPECT_TRUE(model.isPinnedApp(pinned));
         EXPECT_EQ(model.launcher().pinnedLauncherItems().size(), 1u);
       }},
      {"prepare Codex control", [&] { run([&] { return model.prepareCodexControl(); }); },
       [&] {
         ASSERT_TRUE(model.codex().codexSnapshot()) << message();
         EXPECT_EQ(model.codex().codexSnapshot()->projects.size(), 3u);
         EXPECT_FALSE(model.codex().isCodexPreparing());
       }},
      {"refresh the Codex snapshot", [&] { run([&] { return model.refreshCodexSnapshot(true); }); },
       [&] {
         EXPECT_EQ(message(), "Codex snapshot refreshed");
         ASSERT_TRUE(model.codex().codexSnapshot());
       }},
      {"open a Codex conversation",
       [&] {
         std::optional<CodexSessionSummary> alpha;
         for (const auto& session : model.codex().codexSnapshot()->recentSessions) {
           if (session.id == codexFixture::kAlphaLogin) alpha = session;
         }
         ASSERT_TRUE(alpha);
         run([&] { return model.openCodexConversation(*alpha); });
       },
       [&] {
         ASSERT_TRUE(model.codex().selectedCodexSession()) << message();
         EXPECT_EQ(model.codex().selectedCodexSession()->id, codexFixture::kAlphaLogin);
       }},
      // The Codex desktop app is not installed on this host (only its
      // sessions are): the host refuses the paste and says why.
      {"send a Codex prompt", [&] { run([&] { return model.sendCodexPrompt("  say hi \n", false); }); },
       [&] {
         EXPECT_EQ(message(), "Command failed: app_not_installed");
         EXPECT_FALSE(model.codex().selectedCodexSession()->id.empty());
       }},

      // ---- the security monitor ----
      {"refresh the security monitor", [&] { run([&] { return model.refreshSecurityMonitor(); }); },
       [&] {
         EXPECT_EQ(message(), "Security monitor refreshed");
         ASSERT_TRUE(model.selectedDeviceSecurityAudit());
         EXPECT_FALSE(model.security().selectedSecurityAuditEvents().empty());
         retentionBefore = model.security().selectedSecurityRetention();
       }},
      {"block a peer", [&] { run([&] { return model.blockSecurityPeer("203.0.113.7", 3600); }); },
       [&] {
         EXPECT_EQ(message(), "Blocked 203.0.113.7 temporarily");
         const auto blocks = model.security().selectedSecurityBlocks();
         EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                                 [](const SecurityBlock& b) { return b.ipAddress == "203.0.113.7"; }));
       }},
      {"unblock the peer", [&] { run([&] { return model.unblockSecurityPeer("203.0.113.7"); }); },
       [&] {
         EXPECT_EQ(message(), "Unblocked 203.0.113.7");
         const auto blocks = model.security().selectedSecurityBlocks();
         EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(),
                                  [](const SecurityBlock& b) { return b.ipAddress == "203.0.113.7"; }));
       }},
      {"keep the security log longer",
       [&] { run([&] { return model.increaseSecurityRetention(RetentionControlAxis::retentionDays); }); },
       [&] {
         EXPECT_EQ(message(), "Security log retention updated");
         ASSERT_TRUE(retentionBefore && model.security().selectedSecurityRetention());
         EXPECT_GT(model.security().selectedSecurityRetention()->retentionDays, retentionBefore->retentionDays);
       }},

      {"raise the security log's event limit",
       [&] {
         retentionBefore = model.security().selectedSecurityRetention();
         run([&] { return model.increaseSecurityRetention(RetentionControlAxis::maxEvents); });
       },
       [&] {
         EXPECT_EQ(message(), "Security log retention updated");
         ASSERT_TRUE(retentionBefore && model.security().selectedSecurityRetention());
         EXPECT_GT(model.security().selectedSecurityRetention()->maxEvents, retentionBefore->maxEvents);
       }},

      // ---- saved routes ----
      {"rotating while a session is live is refused",
       [&] { run([&] { return model.rotateDirectToken(std::nullopt); }); },
       [&] {
         EXPECT_EQ(message(), "End the active session before rotating the Direct token.");
         EXPECT_TRUE(model.isSessionLive());
       }},
      {"end the session", [&] { run([&] { return model.endSession("user_ended"); }); },
       [&] {
         EXPECT_EQ(message(), "Session ended");
         EXPECT_FALSE(model.sessions().activeSession());
       }},
      {"rotate the direct token",
       [&] {
         const std::string before = model.privateMeshRoutes().at(0).tokenSecret;
         run([&] { return model.rotateDirectToken(std::nullopt); });
         // Every saved route of the host takes the new token.
         ASSERT_EQ(model.routes().directInternetMacs().size(), 2u) << message();
         for (const auto& route : model.routes().directInternetMacs()) EXPECT_NE(route.tokenSecret, before);
       },
       [&] { EXPECT_TRUE(message().starts_with("Direct token rotated.")) << message(); }},
      {"revoke the saved route's access",
       [&] { run([&] { return model.revokeRouteAccess(model.privateMeshRoutes().at(0)); }); },
       [&] {
         EXPECT_EQ(message(),
                   "Route access revoked on the Mac. Saved Private Mesh routes must be created again from local "
                   "Wi-Fi.");
         EXPECT_TRUE(model.routes().directInternetMacs().empty());
       }},
      {"remove a saved route",
       [&] {
         h_.onMain([&] { model.setPrivateMeshURLString(meshURL); });
         runApproving([&] { return model.saveDirectAccessRoute(DirectAccessRouteKind::privateMesh, std::nullopt); },
                      [&] { return !model.privateMeshRoutes().empty(); });
         ASSERT_EQ(model.privateMeshRoutes().size(), 1u) << message();
         h_.onMain([&] { model.removeSavedRoute(model.privateMeshRoutes().at(0)); });
       },
       [&] { EXPECT_TRUE(model.routes().directInternetMacs().empty()); }},
      // The security monitor's lock-down comes last: it revokes the host's
      // direct token that the saved routes above still need.
      {"lock down direct access", [&] { run([&] { return model.lockDownDirectAccess(); }); },
       [&] {
         EXPECT_EQ(message(), "Direct access locked down. The Mac token was revoked.");
         EXPECT_FALSE(hostToken(VantrelTokenKey::directAccessSecret));
       }},

      // ---- settings ----
      {"turn Speed Mode on", [&] { run([&] { return model.applyNativeSpeedModeChange(true); }); },
       [&] { EXPECT_TRUE(model.stream().nativeSpeedModeEnabled()); }},
      {"turn Zoom Boost on", [&] { h_.onMain([&] { model.applyZoomAwareCaptureChange(true); }); },
       [&] { EXPECT_TRUE(model.stream().zoomAwareCaptureEnabled()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    model.state.set(ScreenState::ready());
    row.call();
    if (HasFatalFailure()) return;
    row.check();
    if (HasFatalFailure()) return;
  }

  // A new model over the same stores reads back what the rows kept.
  h_.reset();
  VantrelAppModel& again = h_.make();
  EXPECT_TRUE(again.stream().nativeSpeedModeEnabled());
  EXPECT_TRUE(again.stream().zoomAwareCaptureEnabled());
  EXPECT_TRUE(again.isPinnedApp(pinned));
  // A WebRTC choice lasts for the run; the next one starts on automatic.
  EXPECT_EQ(again.stream().videoTransportMode(), VantrelVideoTransportMode::auto_);
  EXPECT_EQ(again.stream().connectionPolicy(), VantrelConnectionPolicy::localOnly);
  EXPECT_TRUE(again.routes().directInternetMacs().empty());
  h_.awaitTicking(again.refreshAccount());
  EXPECT_EQ(again.account().accountConnectionState().kind, AccountConnectionState::Kind::signedIn);
}

// The controller window outside a desktop session (no session bus at all)
// keeps its key in files under its home: after a restart it still knows the
// host it paired with and reaches it without a new pairing or approval.
// Runs inside with-avahi.sh, where the window finds the host by Bonjour.
TEST(ControllerRestartEndToEndTest, WithoutASessionBusTheControllerKeepsItsPairingAcrossARestart) {
  if (std::getenv("VANTREL_IN_AVAHI_NAMESPACE") == nullptr) GTEST_SKIP() << "runs inside with-avahi.sh";
  std::string whyNot;
  // Host and controller window share one display.
  auto x = XTestServer::start(whyNot);
  if (!x) GTEST_SKIP() << "no X server: " << whyNot;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto withoutBus = [](std::vector<std::string> environment) {
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
    return environment;
  };

  TemporaryFolder folder;
  const fs::path hostTokens = folder.path() / "host" / "tokens";
  auto hostEnvironment = withoutBus(freshInstall(folder.path() / "host", *x));
  hostEnvironment.push_back("VANTREL_TOKEN_STORE_DIR=" + hostTokens.string());
  hostEnvironment.push_back(kAgentWithoutLaunchWindow);
  auto host = ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE}, hostEnvironment);
  ASSERT_TRUE(host);
  auto base = localAgentBaseURL(*host);
  ASSERT_TRUE(base) << host->output();
  auto transport = std::make_shared<CurlTransport>(test::httpRuntime());
  auto probed = runAsync(probeDevice(*base, transport));
  ASSERT_TRUE(probed) << probed.error().localizedDescription();
  const auto owner = [&](const std::string& command) {
    return shellOutput(std::string(VANTREL_OWNER_TOOL) + " '" + hostTokens.string() + "' " + command);
  };
  const std::string code(trimmedWhitespaceAndNewlines(owner("pairing-code")));
  ASSERT_EQ(code.size(), 8u) << code;

  auto controllerEnvironment = withoutBus(freshInstall(folder.path() / "controller", *x));
  controllerEnvironment.push_back("VANTREL_CONTROLLER_CONNECT=" + probed->device.id);
  const std::string sessionLine = "VANTREL_CONTROLLER_SESSION id=local_session_";
  {
    auto first = ChildProcess::spawnCapturingAll(
        {VANTREL_EXECUTABLE, "--show-controller-window", "vantrel://route?pairing=" + code}, controllerEnvironment);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->waitForOutput("This Controller is waiting for approval on the Host.", std::chrono::seconds(60)))
        << first->output();
    EXPECT_EQ(owner("approve"), "1\n");
    ASSERT_TRUE(first->waitForOutput(sessionLine, std::chrono::seconds(60))) << first->output();
    first->stop();
  }

  auto second =
      ChildProcess::spawnCapturingAll({VANTREL_EXECUTABLE, "--show-controller-window"}, controllerEnvironment);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->waitForOutput(sessionLine, std::chrono::seconds(60))) << second->output() << host->output();
  EXPECT_EQ(second->output().find("waiting for approval"), std::string::npos) << second->output();
  // Nothing new waits for the owner.
  EXPECT_EQ(owner("approve"), "0\n");
  second->stop();
  host->stop();
}

}  // namespace
}  // namespace vantrel::test
