// The status window and the private-mesh set-up window rendered offscreen:
// the window shows the texts its model decided, and an independent QR
// reader (zbarimg) reads the route code off the set-up window's pixels.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "agent/host/AgentRuntimeStatus.h"
#include "agent/local/LocalNetworkControlPlane.h"
#include "agent/status/PrivateMeshSetup.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/ui/QtStatusViews.h"
#include "agent/ui/StatusWindowAdapter.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MissingService.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

QGuiApplication& application() { return offscreenApplication(); }

void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Every visible text the window's items show.
void collectTexts(QQuickItem* item, std::set<std::string>& texts) {
  if (!item || !item->isVisible()) return;
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty()) texts.insert(text.toString().toStdString());
  for (QQuickItem* child : item->childItems()) collectTexts(child, texts);
}

// The window shares the main thread with the local API: the same model again
// must not make it re-evaluate its bindings.
TEST(StatusWindowsRenderTest, OnlyAChangedModelIsAnnounced) {
  application();
  StatusWindowAdapter adapter;
  int announced = 0;
  QObject::connect(&adapter, &StatusWindowAdapter::changed, [&] { ++announced; });
  StatusWindowModel model = initialStatusWindowModel(true, "Version 1.2.3");
  adapter.setModel(model);
  adapter.setModel(model);
  EXPECT_EQ(announced, 1);
  model.labels["pairingCodeValue"].text = "4821 7730";
  adapter.setModel(model);
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(adapter.label("pairingCodeValue")->text(), "4821 7730");
  model.permissionSetupPanelVisible = !model.permissionSetupPanelVisible;
  adapter.setModel(model);
  EXPECT_EQ(announced, 3);
}

// A changed label reaches only the item showing it; a name the window asks
// for before any model, or one no model has, shows nothing until one has it.
TEST(StatusWindowsRenderTest, AChangedEntryNotifiesOnlyItself) {
  application();
  StatusWindowAdapter adapter;
  StatusWindowEntry* code = adapter.label("pairingCodeValue");
  EXPECT_TRUE(code->hidden());
  StatusWindowModel model = initialStatusWindowModel(true, "Version 1.2.3");
  adapter.setModel(model);
  EXPECT_EQ(code->text(), "Not pairing");
  EXPECT_FALSE(code->hidden());
  StatusWindowEntry* reset = adapter.button("resetPairing");
  EXPECT_EQ(reset->text(), "Reset Local Pairing Code");
  EXPECT_TRUE(adapter.label("noSuchLabel")->hidden());
  EXPECT_FALSE(adapter.button("noSuchAction")->enabled());

  std::map<std::string, int> notified;
  for (const char* name : {"pairingCodeValue", "titleLabel", "versionLabel"}) {
    QObject::connect(adapter.label(name), &StatusWindowEntry::changed, [&notified, name] { ++notified[name]; });
  }
  QObject::connect(reset, &StatusWindowEntry::changed, [&] { ++notified["resetPairing"]; });
  model.labels["pairingCodeValue"].text = "4821 7730";
  adapter.setModel(model);
  EXPECT_EQ(notified, (std::map<std::string, int>{{"pairingCodeValue", 1}}));
  EXPECT_EQ(code->text(), "4821 7730");
  model.buttons["resetPairing"].enabled = false;
  model.labels["titleLabel"].color = StatusColor::red;
  adapter.setModel(model);
  EXPECT_EQ(notified, (std::map<std::string, int>{{"pairingCodeValue", 1}, {"resetPairing", 1}, {"titleLabel", 1}}));
  EXPECT_FALSE(reset->enabled());
  EXPECT_EQ(adapter.label("titleLabel")->color(), "#d70015");
}

TEST(StatusWindowsRenderTest, StatusWindowShowsTheModelsTexts) {
  application();
  QtStatusWindowView view;
  StatusWindowModel model = initialStatusWindowModel(true, "Version 1.2.3");
  model.labels["pairingCodeValue"].text = "4821 7730";
  model.labels["readinessTitleLabel"].text = "Ready for a controller";
  model.labels["errorValue"].hidden = true;
  view.show(model);
  view.present();
  settle();
  ASSERT_NE(view.quickView(), nullptr);
  ASSERT_EQ(view.quickView()->status(), QQuickView::Ready) << view.quickView()->errors().size();
  const QImage image = view.quickView()->grabWindow();
  ASSERT_FALSE(image.isNull());

  std::set<std::string> texts;
  collectTexts(view.quickView()->rootObject(), texts);
  for (const char* name : {"pairingCodeValue", "readinessTitleLabel", "versionLabel", "localRouteBadge"}) {
    EXPECT_TRUE(texts.contains(model.label(name).text)) << name;
  }
  EXPECT_TRUE(texts.contains(model.button("resetPairing").title));

  // A button press comes back by its action's selector.
  std::string acted;
  view.onAction = [&](std::string_view action) { acted = action; };
  QMetaObject::invokeMethod(view.quickView()->rootContext()->contextProperty("statusWindow").value<QObject*>(), "act",
                            Q_ARG(QString, QStringLiteral("resetPairing")));
  EXPECT_EQ(acted, "resetPairing");
}

// The window in its four typical states, rendered from the models the
// presenter makes of each: every text the model shows is on the window.
TEST(StatusWindowsRenderTest, StatusWindowRendersIdleLocalCloudAndMissingPermissionStates) {
  application();
  PermissionState granted;
  granted.screenCaptureGranted = true;
  granted.accessibilityGranted = true;
  granted.localNetworkConfigured = true;
  LocalNetworkRuntimeStatus listening;
  listening.isRunning = true;
  listening.port = 57852;
  listening.pairingCode = "48217730";
  listening.serviceName = "Desk";
  struct Case {
    const char* name;
    bool localFirst;
    AgentRuntimeStatus agent;
    LocalNetworkRuntimeStatus local;
    PermissionState permissions;
    std::vector<std::pair<std::string, std::string>> shown;  // label, its text
  };
  AgentRuntimeStatus online;
  online.connection = AgentConnectionState::online("Desk");
  AgentRuntimeStatus localSession = online;
  localSession.activeSessions = 1;
  LocalNetworkRuntimeStatus oneLocal = listening;
  oneLocal.activeSessions = 1;
  AgentRuntimeStatus cloudSession = online;
  cloudSession.activeSessions = 1;
  cloudSession.activeWebRTCSessions = 1;
  const Case cases[] = {
      {"idle", true, online, listening, granted, {{"sessionCardValue", "0 live"}, {"localRouteBadge", "Ready"}}},
      {"local session",
       true,
       localSession,
       oneLocal,
       granted,
       {{"sessionCardValue", "1 live"}, {"pairingCodeValue", "48217730"}}},
      {"cloud session",
       false,
       cloudSession,
       listening,
       granted,
       {{"sessionCardValue", "1 live"}, {"pairingCodeValue", "Not pairing"}}},
      // The set-up panel takes the place of the cards.
      {"missing permissions",
       true,
       online,
       listening,
       PermissionState{},
       {{"titleLabel", "Finish Vantrel Setup"}, {"permissionSetupProgress", "0 of 2 complete"}}},
  };
  TemporaryFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusWindowInputs inputs;
    inputs.localFirstMode = c.localFirst;
    inputs.agentStatus = c.agent;
    inputs.localStatus = c.local;
    inputs.permissions = c.permissions;
    inputs.now = std::chrono::system_clock::now();
    StatusWindowModel model = initialStatusWindowModel(c.localFirst, "Version 1.2.3");
    renderStatusWindowAgent(model, inputs);
    renderStatusWindowLocal(model, inputs);
    renderStatusWindowSecurity(model, inputs);
    for (const auto& [name, text] : c.shown) EXPECT_EQ(model.label(name).text, text) << name;

    QtStatusWindowView view;
    view.show(model);
    view.present();
    settle();
    ASSERT_EQ(view.quickView()->status(), QQuickView::Ready);
    const QImage image = view.quickView()->grabWindow();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromStdString((dir.path() / (std::string(c.name) + ".png")).string())));
    std::set<std::string> texts;
    collectTexts(view.quickView()->rootObject(), texts);
    for (const auto& [name, text] : c.shown) EXPECT_TRUE(texts.contains(text)) << name << ": " << text;
    const std::vector<std::string> always{"titleLabel", "subtitleLabel"};
    const std::vector<std::string> cards{"stateCardValue", "sessionCardValue", "permissionCardValue", "localRouteBadge",
                                         "sessionValue"};
    const std::vector<std::string> setup{"permissionSetupProgress", "screenRecordingStatus", "accessibilityStatus"};
    EXPECT_NE(model.appContentVisible, model.permissionSetupPanelVisible);
    for (const auto* names : {&always, model.appContentVisible ? &cards : &setup}) {
      for (const std::string& name : *names) {
        const StatusWindowLabel& label = model.label(name);
        if (!label.hidden && !label.text.empty()) {
          EXPECT_TRUE(texts.contains(label.text)) << name << ": " << label.text;
        }
      }
    }
  }
}

TEST(StatusWindowsRenderTest, QRReaderReadsTheRouteCodeOffTheSetupWindow) {
  if (!programAvailable("zbarimg")) VANTREL_SKIP_MISSING_SERVICE("zbarimg is missing");
  application();
  TemporaryFolder dir;
  PrivateMeshSetupPresentation presentation;
  presentation.url = "https://studio.tail1234.ts.net";
  presentation.routeCode = privateMeshRouteCode(presentation.url);
  presentation.serveCommand = "tailscale serve --bg http://127.0.0.1:57852";
  presentation.serveStatus = PrivateMeshSetupPresentation::ServeStatus::notRunning;
  QtPrivateMeshSetupView view;
  view.show(presentation);
  settle();
  ASSERT_NE(view.quickView(), nullptr);
  const auto file = dir.path() / "setup.png";
  ASSERT_TRUE(view.quickView()->grabWindow().save(QString::fromStdString(file.string())));

  const std::string output = dir.path() / "decoded.txt";
  const std::string command = "zbarimg --raw -q '" + file.string() + "' > '" + output + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(output);
  std::string decoded((std::istreambuf_iterator<char>(in)), {});
  while (!decoded.empty() && decoded.back() == '\n') decoded.pop_back();
  EXPECT_EQ(decoded, presentation.routeCode);
  EXPECT_TRUE(decoded.starts_with("vantrel://route?kind=private-mesh&url=")) << decoded;
}

TEST(StatusWindowsRenderTest, TheSetupWindowsFourButtonsSitInOneRowAndSendTheirActions) {
  application();
  PrivateMeshSetupPresentation presentation;
  presentation.url = "https://studio.tail1234.ts.net";
  presentation.routeCode = privateMeshRouteCode(presentation.url);
  presentation.serveCommand = "tailscale serve --bg http://127.0.0.1:57852";
  QtPrivateMeshSetupView view;
  view.show(presentation);
  settle();
  ASSERT_NE(view.quickView(), nullptr);
  std::istringstream rows(view.describe());
  std::vector<std::string> titles;
  int lastX = -1, rowY = -1;
  for (std::string row; std::getline(rows, row);) {
    const std::size_t colon = row.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << row;
    titles.push_back(row.substr(0, colon));
    std::istringstream centre(row.substr(colon + 2));
    int x = 0, y = 0;
    ASSERT_TRUE(centre >> x >> y) << row;
    EXPECT_GT(x, lastX) << row;
    EXPECT_TRUE(rowY < 0 || y == rowY) << row;
    EXPECT_TRUE(x > 0 && x < view.quickView()->width() && y > 0 && y < view.quickView()->height()) << row;
    lastX = x;
    rowY = y;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"button Open", "button Copy URL", "button Copy QR Payload",
                                              "button Copy Command"}));
  std::vector<std::string> actions;
  view.onAction = [&](std::string_view action) { actions.emplace_back(action); };
  view.perform(QStringLiteral("copyRouteCode"));
  EXPECT_EQ(actions, std::vector<std::string>{"copyRouteCode"});
}

}  // namespace
}  // namespace vantrel::test
