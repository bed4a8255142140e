#include <gtest/gtest.h>

#include <QJSValue>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/PhoneAudioControls.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/DeviceDetailObject.h"
#include "controller/ui/PhoneAudioPanelObject.h"
#include "core/localauth/AuthorizedSessionBackend.h"
#include "core/localauth/LocalAuthorizationTransport.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel {
namespace {

// The detail screen over a real controller model whose state the test sets
// as discovery, sign-in and sessions would.
class DeviceDetailQmlTest : public ::testing::Test {
 protected:
  DeviceDetailQmlTest() {
    model_ = &harness_.make();
    appObject_ = std::make_unique<AppModelObject>(harness_.shared());
    audioPanel_ =
        std::make_unique<PhoneAudioPanelObject>(PhoneAudioRecorderPanel::make(harness_.shared(), {}), *appObject_);
    prepareControllerQml(engine_);
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), appObject_.get());
    engine_.rootContext()->setContextProperty(QStringLiteral("controllerAudioPanel"), audioPanel_.get());

    mac_.device.id = "mac-1";
    mac_.device.name = "Studio";
    mac_.device.platform = "macOS 14.5";
    mac_.device.status = "online";
    mac_.hostName = "studio.local";
    mac_.port = test::freePort();
    mac_.baseURL = "http://127.0.0.1:" + std::to_string(mac_.port);
    model_->discovery().localNetworkMacs.set({mac_});
  }
  ~DeviceDetailQmlTest() override {
    view_.reset();
    EXPECT_TRUE(warnings_.empty()) << warnings_.text();
  }

  // A host on this network the model has selected, with the account signed
  // in and its snapshot loaded: ready to start.
  void selectReadyMac() {
    model_->selectedLocalMac.set(mac_);
    model_->selectedDevice.set(mac_.device);
    model_->account().accountConnectionState.set(AccountConnectionState::signedIn());
    model_->selectedDeviceSnapshot.set(DeviceSnapshot{});
  }
  void setSession(const std::string& status) {
    RemoteSession session;
    session.id = "s1";
    session.deviceId = mac_.device.id;
    session.status = status;
    model_->sessions().activeSession.set(session);
  }

  QQuickItem* open(const QString& targetId) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/vantrel/controller/qml/DeviceDetailView.qml")));
    view_.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"targetId", targetId}})));
    EXPECT_TRUE(view_) << component.errorString().toStdString();
    // In a window, as pushed by the root view: its dialogs open over it.
    if (view_) view_->setParentItem(window_.contentItem());
    return view_.get();
  }
  // Repeated rows hang only in the item tree, not among QObject children.
  static QQuickItem* find(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    for (QQuickItem* child : root->findChildren<QQuickItem*>(Qt::FindDirectChildrenOnly)) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* item(const char* name) const {
    QQuickItem* found = find(view_.get(), QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  bool shows(const char* name) const { return item(name) && item(name)->isVisible(); }
  bool enabled(const char* name) const { return item(name) && item(name)->isEnabled(); }
  DeviceDetailObject* detail() const {
    return qobject_cast<DeviceDetailObject*>(view_->property("detail").value<QObject*>());
  }
  QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }
  // The view at the controller window's compact minimum, laid out.
  void layOutAtMinimum() {
    window_.resize(390, 620);
    view_->setSize(QSizeF(390, 620));
    (void)window_.grabWindow();
  }
  // The items of `name` shown now, in the order of the item tree.
  QList<QQuickItem*> allShown(const char* name) const {
    QList<QQuickItem*> all;
    collect(view_.get(), QString::fromLatin1(name), all);
    all.removeIf([](QQuickItem* candidate) { return !candidate->isVisible(); });
    return all;
  }
  // The one item of `name` shown now (a screen may hold a hidden twin).
  QQuickItem* shown(const char* name) const {
    const QList<QQuickItem*> all = allShown(name);
    EXPECT_EQ(all.size(), 1) << name;
    return all.isEmpty() ? nullptr : all.front();
  }
  static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& found) {
    if (root->objectName() == name && !found.contains(root)) found.append(root);
    for (QQuickItem* child : root->childItems()) collect(child, name, found);
  }
  // Where `target` lies in the view's visible area: its top and bottom.
  std::pair<double, double> inView(QQuickItem* target) const {
    const QPointF top = target->mapToItem(view_.get(), QPointF(0, 0));
    return {top.y(), top.y() + target->height()};
  }

  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  VantrelAppModel* model_ = nullptr;
  std::unique_ptr<AppModelObject> appObject_;
  std::unique_ptr<PhoneAudioPanelObject> audioPanel_;
  QQmlEngine engine_;
  test::QmlWarnings warnings_{engine_};
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> view_;
  LocalNetworkMac mac_;
};

TEST_F(DeviceDetailQmlTest, StartButtonReadsAndEnablesByTheHostsState) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  EXPECT_EQ(text("device-detail-title"), QStringLiteral("Studio"));
  EXPECT_EQ(text("start-session-button"), QStringLiteral("Start Local Session"));
  EXPECT_TRUE(enabled("start-session-button"));
  EXPECT_FALSE(shows("local-pairing-section"));
  EXPECT_FALSE(shows("local-mac-agent-version-warning"));

  Device offline = mac_.device;
  offline.status = "offline";
  model_->selectedDevice.set(offline);
  EXPECT_EQ(text("start-session-button"), QStringLiteral("Start Local Session"));
  EXPECT_FALSE(enabled("start-session-button"));
  EXPECT_EQ(text("device-row-status"), QStringLiteral("offline"));

  // Signed out with no snapshot: the host must be paired locally first.
  model_->selectedDevice.set(mac_.device);
  model_->account().accountConnectionState.set(AccountConnectionState::signedOut());
  model_->selectedDeviceSnapshot.set(std::nullopt);
  EXPECT_EQ(text("start-session-button"), QStringLiteral("Load Local Mac First"));
  EXPECT_FALSE(enabled("start-session-button"));
  EXPECT_TRUE(shows("local-pairing-required-warning"));
  EXPECT_TRUE(shows("local-pairing-section"));
  EXPECT_FALSE(shows("local-pairing-ceremony-section"));
  EXPECT_FALSE(shows("connected-sections"));

  // Missing permissions: the readiness warning and the orange line.
  Device lacking = mac_.device;
  lacking.capabilities["accessibility"] = JSONValue::boolean(false);
  model_->selectedDevice.set(lacking);
  EXPECT_TRUE(shows("host-readiness-warning"));
  EXPECT_TRUE(shows("missing-permissions-message"));
  EXPECT_EQ(text("device-row-status"), QStringLiteral("setup"));
}

TEST_F(DeviceDetailQmlTest, AnUnknownTargetCannotStart) {
  open(QStringLiteral("local:nobody"));
  EXPECT_FALSE(enabled("start-session-button"));
  EXPECT_FALSE(shows("private-mesh-place"));
  EXPECT_FALSE(shows("connected-sections"));
}

TEST_F(DeviceDetailQmlTest, PairingFieldTakesTheCodeAndTrustNeedsEightDigits) {
  model_->selectedLocalMac.set(mac_);
  model_->account().accountConnectionState.set(AccountConnectionState::signedOut());
  open(QStringLiteral("local:mac-1"));
  QQuickItem* field = item("local-pairing-code-field");
  ASSERT_TRUE(field);
  EXPECT_FALSE(enabled("load-local-pairing-button"));

  const struct {
    const char* typed;
    bool usable;
  } cases[] = {{"12345678", true}, {"1234567", false}, {"1234 5678", false}, {" 12345678 ", true}, {"abcdefgh", false}};
  for (const auto& c : cases) {
    field->setProperty("text", QString::fromLatin1(c.typed));
    QMetaObject::invokeMethod(field, "textEdited");
    ASSERT_TRUE(model_->localPairingCodeEntryDraft().has_value()) << c.typed;
    EXPECT_EQ(model_->localPairingCodeEntryDraft()->deviceId, "mac-1");
    EXPECT_EQ(model_->localPairingCodeEntryDraft()->code, c.typed);
    EXPECT_EQ(enabled("load-local-pairing-button"), c.usable) << c.typed;
  }
  // Return in the field trusts the Mac as the button would (the trust takes
  // the typed code), and only when the button could.
  QMetaObject::invokeMethod(field, "accepted");
  harness_.poll();
  EXPECT_TRUE(model_->localPairingCodeEntryDraft().has_value());
  field->setProperty("text", QStringLiteral("12345678"));
  QMetaObject::invokeMethod(field, "textEdited");
  QMetaObject::invokeMethod(field, "accepted");
  harness_.poll();
  EXPECT_FALSE(model_->localPairingCodeEntryDraft().has_value());

  // Signed in without a snapshot: only the offer shows; taking it turns the
  // section into an attended pairing with its Cancel.
  model_->account().accountConnectionState.set(AccountConnectionState::signedIn());
  EXPECT_FALSE(shows("local-pairing-section"));
  EXPECT_TRUE(shows("local-pairing-ceremony-section"));
  QMetaObject::invokeMethod(item("open-local-pairing-ceremony-button"), "clicked");
  EXPECT_EQ(model_->attendedLocalPairingHostId(), "mac-1");
  EXPECT_TRUE(shows("local-pairing-section"));
  EXPECT_TRUE(shows("cancel-local-pairing-button"));
  EXPECT_EQ(text("local-pairing-footer"),
            QStringLiteral("Read the 8-digit code from this Mac's Vantrel status window (its tray menu or terminal "
                           "shows it too), then choose Trust This Mac."));
  QMetaObject::invokeMethod(item("cancel-local-pairing-button"), "clicked");
  EXPECT_FALSE(model_->attendedLocalPairingHostId().has_value());
  EXPECT_TRUE(shows("local-pairing-ceremony-section"));
}

TEST_F(DeviceDetailQmlTest, SessionControlsNeedASessionThatIsExactlyActive) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(shows("connected-sections"));
  const char* live[] = {"open-full-screen-button", "open-switcher-button"};
  const char* always[] = {"send-controller-clipboard-button", "spotlight-shortcut-button",
                          "command-tab-shortcut-button"};

  for (const char* status : {"", "Active", "pending"}) {
    if (*status) setSession(status);
    for (const char* name : live) EXPECT_FALSE(enabled(name)) << name << " with " << status;
    for (const char* name : always) EXPECT_TRUE(enabled(name)) << name << " with " << status;
    EXPECT_FALSE(enabled("controller-audio-panel")) << status;
  }
  EXPECT_FALSE(enabled("type-text-button"));
  model_->textCommand.set(" ");
  EXPECT_TRUE(enabled("type-text-button"));

  setSession("active");
  for (const char* name : live) EXPECT_TRUE(enabled(name)) << name;
  EXPECT_TRUE(enabled("controller-audio-panel"));
  EXPECT_EQ(text("send-controller-clipboard-button"), QStringLiteral("Send Controller Clipboard to Mac"));
  EXPECT_EQ(item("target-clipboard-field")->property("placeholderText").toString(), QStringLiteral("Mac clipboard"));

  auto* detail = qobject_cast<DeviceDetailObject*>(view_->property("detail").value<QObject*>());
  ASSERT_TRUE(detail);
  int presented = 0;
  QObject::connect(detail, &DeviceDetailObject::presentFullScreen, [&] { ++presented; });
  QMetaObject::invokeMethod(item("open-full-screen-button"), "clicked");
  EXPECT_EQ(presented, 1);
}

// A host whose authorization routes cannot be reached (the end is the
// model's; this screen only asks for it).
class UnreachableAuthorization final : public VantrelLocalAuthorizationTransport {
 public:
  asio::awaitable<LocalAuthorizationTransportResult<VantrelDiscoveredHost>> discover(std::string) override {
    co_return Unexpected{refused()};
  }
  asio::awaitable<LocalAuthorizationTransportResult<VantrelEstablishmentReply>> exchange(VantrelEstablishmentMessage,
                                                                                         std::string) override {
    co_return Unexpected{refused()};
  }
  asio::awaitable<LocalAuthorizationTransportResult<VantrelAuthorizationReply>> attempt(VantrelAuthorizationAttempt,
                                                                                        std::string) override {
    co_return Unexpected{refused()};
  }

 private:
  static LocalAuthorizationTransportError refused() {
    return TransferError{"connection refused", TransferError::Kind::cannotConnect};
  }
};

// The host counts a bound command channel as a session and shows its pill;
// the screen tells of it under the start button until it is ended there, and
// not beside a live session.
TEST_F(DeviceDetailQmlTest, AnOpenCommandChannelIsShownAndEndsFromTheScreen) {
  selectReadyMac();
  AuthorizedSessionBackendConfiguration configuration;
  configuration.hostId = mac_.device.id;
  configuration.controllerId = "controller-1";
  configuration.sessionId = "v2-session";
  configuration.authorizationURL = mac_.baseURL;
  configuration.transport = std::make_shared<UnreachableAuthorization>();
  configuration.clock = &harness_.clock();
  VantrelAuthorizedSession session;
  session.hostId = mac_.device.id;
  session.hostIdentityKey = "host-key";
  session.controllerId = "controller-1";
  session.id = "v2-session";
  session.backend = VantrelAuthorizedSessionBackend::make(harness_.main().asioExecutor(), std::move(configuration));
  model_->setLocalAuthorizationV2SessionForTesting(
      VantrelLocalAuthorizationV2SessionBinding{mac_.device.id, "host-key", session});
  model_->lastMessage.set(std::string(kCommandChannelReadyMessage));
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(shows("command-channel-notice"));
  EXPECT_TRUE(enabled("end-command-channel-button"));

  setSession("active");
  EXPECT_FALSE(shows("command-channel-notice")) << "the live session is what the screen shows";
  model_->sessions().activeSession.set(std::nullopt);
  ASSERT_TRUE(shows("command-channel-notice"));

  QMetaObject::invokeMethod(item("end-command-channel-button"), "clicked");
  ASSERT_TRUE(harness_.runUntil([&] { return !model_->localAuthorizationV2Session(); }));
  harness_.poll();
  EXPECT_FALSE(shows("command-channel-notice"));
}

// The switcher sheet refreshes the host's snapshot each time it opens, and
// not while the screen is merely built: that refresh writes its notice (here
// its failure, with no host listening) to the status line.
TEST_F(DeviceDetailQmlTest, TheSwitcherRefreshesEachTimeItOpens) {
  selectReadyMac();
  setSession("active");
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(detail());
  // The screen's own route preparation fails first, with nothing listening.
  ASSERT_TRUE(harness_.tickUntil([&] { return model_->lastMessage.peek().has_value(); }));
  model_->lastMessage.set(std::nullopt);
  EXPECT_FALSE(
      harness_.tickUntil([&] { return model_->lastMessage.peek().has_value(); }, std::chrono::milliseconds(300)))
      << *model_->lastMessage.peek();

  for (int opening = 0; opening < 2; ++opening) {
    detail()->setProperty("switcherPresented", true);
    EXPECT_TRUE(harness_.tickUntil([&] { return model_->lastMessage.peek().has_value(); })) << opening;
    detail()->setProperty("switcherPresented", false);
    model_->lastMessage.set(std::nullopt);
  }
}

// The audio upload panel is the detail screen's own: it takes input only
// with a live session and no upload running, and its button opens the file
// dialog over the screen.
TEST_F(DeviceDetailQmlTest, TheAudioPanelInTheControlsOpensItsFileDialog) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  QQuickItem* controls = item("controls-section");
  ASSERT_TRUE(controls);
  ASSERT_TRUE(find(controls, QStringLiteral("controller-audio-panel")));
  QQuickItem* button = find(controls, QStringLiteral("controller-audio-upload-button"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->property("text").toString(), QStringLiteral("+ Upload Audio File"));
  EXPECT_TRUE(button->isVisible());
  auto* dialog = view_->findChild<QObject*>(QStringLiteral("controller-audio-file-dialog"));
  ASSERT_TRUE(dialog);

  const struct {
    const char* status;
    bool uploading;
    bool usable;
  } cases[] = {{"pending", false, false}, {"active", true, false}, {"ended", true, false}, {"active", false, true}};
  for (const auto& c : cases) {
    setSession(c.status);
    model_->phoneMedia().isPhoneMediaUploading.set(c.uploading);
    EXPECT_EQ(enabled("controller-audio-panel"), c.usable) << c.status << " uploading " << c.uploading;
    EXPECT_EQ(button->isEnabled(), c.usable) << c.status << " uploading " << c.uploading;
  }

  EXPECT_FALSE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_TRUE(audioPanel_->importerPresented());
  EXPECT_TRUE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(dialog, "reject");
  EXPECT_FALSE(audioPanel_->importerPresented());
  EXPECT_FALSE(dialog->property("visible").toBool());
}

TEST_F(DeviceDetailQmlTest, PreviewHeightFollowsTheLatestFrame) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  // Laid out at the next polish; the row asks for this height.
  EXPECT_EQ(item("screen-preview-row")->implicitHeight(), 300);
  ScreenFrame frame;
  frame.width = 1080;
  frame.height = 1920;
  model_->preview().latestScreenFrame.set(frame);
  EXPECT_EQ(item("screen-preview-row")->implicitHeight(), 430);
}

// The route preparation belongs to the screen: it runs when the screen
// opens, marks the screen busy meanwhile, and a screen closed before it
// began leaves the route as it was.
TEST_F(DeviceDetailQmlTest, RoutePreparationRunsWithTheScreenAndEndsWithIt) {
  open(QStringLiteral("local:mac-1"));
  view_.reset();
  harness_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(model_->selectedLocalMac().has_value());

  open(QStringLiteral("local:mac-1"));
  auto* detail = qobject_cast<DeviceDetailObject*>(view_->property("detail").value<QObject*>());
  ASSERT_TRUE(detail);
  bool sawPreparing = false;
  bool loadingToldTwice = false;
  QObject::connect(detail, &DeviceDetailObject::changed, [&] {
    if (detail->isPreparingDevice()) sawPreparing = detail->startTitle() == QStringLiteral("Loading Studio");
    // The start button says "Loading" itself: the row would repeat it.
    if (sawPreparing && shows("device-loading-row")) loadingToldTwice = true;
  });
  ASSERT_TRUE(
      harness_.runUntil([&] { return model_->selectedLocalMac().has_value() && !detail->isPreparingDevice(); }));
  EXPECT_TRUE(sawPreparing);
  EXPECT_FALSE(loadingToldTwice);
  EXPECT_EQ(model_->selectedLocalMac()->device.id, "mac-1");
  EXPECT_FALSE(shows("device-loading-row"));
  // Signed out and nothing loaded: the host must be paired here first.
  EXPECT_EQ(text("start-session-button"), QStringLiteral("Load Local Mac First"));
}

// A host's name is data: shown as it stands, never as markup.
TEST_F(DeviceDetailQmlTest, TheHostsNameIsPlainText) {
  const std::string markup = R"(<b>Studio</b><img src="http://127.0.0.1:9/x.png">)";
  mac_.device.name = markup;
  model_->discovery().localNetworkMacs.set({mac_});
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  for (const char* name : {"device-detail-title", "device-row-name"}) {
    EXPECT_EQ(text(name), QString::fromStdString(markup)) << name;
    EXPECT_EQ(item(name)->property("textFormat").toInt(), Qt::PlainText) << name;
  }
}

// An older agent on the picked host warns but does not stop the start.
TEST_F(DeviceDetailQmlTest, AnOlderHostAgentWarnsWithoutDisablingTheStart) {
  mac_.device.agentVersion = "0.0.9";
  model_->discovery().localNetworkMacs.set({mac_});
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  EXPECT_TRUE(shows("local-mac-agent-version-warning"));
  EXPECT_TRUE(enabled("start-session-button"));
}

TEST_F(DeviceDetailQmlTest, RevokingASavedRouteAsksFirstAndClosesAtOnce) {
  DirectInternetMac route;
  route.device = mac_.device;
  route.routeKind = DirectAccessRouteKind::privateMesh;
  route.baseURLString = mac_.baseURL;
  route.tokenSecret = std::string(43, 'A');
  model_->routes().directInternetMacs.set({route});
  model_->selectedDirectMac.set(route);
  open(QStringLiteral("direct:mac-1:private-mesh"));
  EXPECT_TRUE(item("saved-route-access-place")->property("active").toBool());
  auto* dialog = view_->findChild<QObject*>(QStringLiteral("revoke-direct-access-dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->property("visible").toBool());

  detail()->requestRevocation(QStringLiteral("mac-2:private-mesh"));
  EXPECT_FALSE(detail()->revocationPending()) << "a route of another host";
  detail()->requestRevocation(QStringLiteral("mac-1:private-mesh"));
  EXPECT_TRUE(dialog->property("visible").toBool());
  QMetaObject::invokeMethod(dialog, "reject");
  EXPECT_FALSE(detail()->revocationPending());

  detail()->requestRevocation(QStringLiteral("mac-1:private-mesh"));
  auto* confirm = view_->findChild<QObject*>(QStringLiteral("confirm-revoke-direct-access-button"));
  ASSERT_TRUE(confirm);
  QMetaObject::invokeMethod(confirm, "clicked");
  EXPECT_FALSE(detail()->revocationPending());
  EXPECT_FALSE(dialog->property("visible").toBool());
}

// The workspace covers the window as the remote screen does: each opening
// and closing tells the window, which keeps its keys off the host meanwhile,
// and a screen that goes with its workspace open takes the cover down.
TEST_F(DeviceDetailQmlTest, ACodexProfileOpensItsWorkspaceAtOnceAndClosingKeepsIt) {
  std::vector<bool> presented;
  std::vector<bool> suspended;
  auto& center = ControllerNotificationCenter::shared();
  auto presentations = center.observe(fullScreenPresentationChangedName(), [&](const JSONObject& info) {
    presented.push_back(notificationFlag(info, "active"));
  });
  auto suspensions = center.observe(inputCaptureSuspensionChangedName(), [&](const JSONObject& info) {
    suspended.push_back(notificationFlag(info, "suspended"));
  });
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  detail()->openAppProfile(QStringLiteral("codex"));
  EXPECT_TRUE(detail()->appProfilePresented());
  QQuickItem* workspace = item("codex-workspace-view");
  ASSERT_TRUE(workspace);
  workspace->property("close").value<QJSValue>().call();
  EXPECT_FALSE(detail()->appProfilePresented());
  // Closing again changes nothing and tells nothing.
  detail()->setAppProfilePresented(false);
  detail()->openAppProfile(QStringLiteral("codex"));
  EXPECT_TRUE(detail()->appProfilePresented());
  EXPECT_EQ(detail()->workspaceView(), QStringLiteral("CodexWorkspaceView.qml"));
  EXPECT_EQ(presented, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(suspended, (std::vector<bool>{true, true}));
  view_.reset();
  EXPECT_EQ(presented, (std::vector<bool>{true, false, true, false}));
}

// Controls row 8: a determinate bar while photos or videos go up, gone once
// they are.
TEST_F(DeviceDetailQmlTest, TheControlsShowTheUploadsProgressWhileItRuns) {
  selectReadyMac();
  setSession("active");
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(shows("connected-sections"));
  EXPECT_FALSE(shows("phone-media-upload-progress-bar"));
  model_->phoneMedia().phoneMediaUploadProgress.set(0.4);
  model_->phoneMedia().isPhoneMediaUploading.set(true);
  EXPECT_TRUE(shows("phone-media-upload-progress-bar"));
  EXPECT_DOUBLE_EQ(item("phone-media-upload-progress-bar")->property("value").toDouble(), 0.4);
  model_->phoneMedia().phoneMediaUploadProgress.set(1.5);
  EXPECT_DOUBLE_EQ(item("phone-media-upload-progress-bar")->property("value").toDouble(), 1.0);
  model_->phoneMedia().isPhoneMediaUploading.set(false);
  EXPECT_FALSE(shows("phone-media-upload-progress-bar"));
}

// One search over both lists: a part of a title, an app name or a process
// id keeps what matches in each, an empty result says the search found
// nothing, and the clear button brings every row back.
TEST_F(DeviceDetailQmlTest, TheSearchFieldFiltersTheWindowsAndRunningApps) {
  selectReadyMac();
  DeviceSnapshot snapshot;
  auto window = [](std::string id, std::string title, std::string app) {
    WindowInfo info;
    info.id = std::move(id);
    info.title = std::move(title);
    info.appName = std::move(app);
    return info;
  };
  auto app = [](std::string name, std::int64_t pid) {
    AppInfo info;
    info.name = std::move(name);
    info.processIdentifier = pid;
    info.activationPolicy = "regular";
    return info;
  };
  snapshot.windows = {window("w1", "Quarterly report", "Writer"), window("w2", "Inbox", "Mail")};
  snapshot.runningApps = {app("Writer", 4321), app("Mail", 987)};
  model_->selectedDeviceSnapshot.set(snapshot);
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(shows("connected-sections"));
  auto shown = [&](const char* rowName) {
    QStringList titles;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      for (QQuickItem* child : at->childItems()) {
        if (child->objectName() == QLatin1String(rowName) && child->isVisible()) {
          titles.append(find(child, QStringLiteral("launcher-row-title"))->property("text").toString());
        }
        walk(child);
      }
    };
    walk(view_.get());
    return titles;
  };
  QQuickItem* field = item("detail-launcher-search-field");
  ASSERT_TRUE(field);
  EXPECT_EQ(shown("window-launcher-row").size(), 2);
  EXPECT_EQ(shown("app-launcher-row").size(), 2);
  EXPECT_FALSE(shows("detail-launcher-clear-search-button"));

  const struct {
    const char* query;
    QStringList windows;
    QStringList apps;
  } searches[] = {
      {"REPORT", {QStringLiteral("Quarterly report")}, {}},
      {"mail", {QStringLiteral("Inbox")}, {QStringLiteral("Mail")}},
      {"432", {}, {QStringLiteral("Writer")}},
  };
  for (const auto& search : searches) {
    field->setProperty("text", QString::fromLatin1(search.query));
    ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
    EXPECT_EQ(shown("window-launcher-row"), search.windows) << search.query;
    EXPECT_EQ(shown("app-launcher-row"), search.apps) << search.query;
  }
  EXPECT_EQ(text("empty-launcher-row-title"), QStringLiteral("No matching windows"));
  ASSERT_TRUE(shows("detail-launcher-clear-search-button"));
  QMetaObject::invokeMethod(item("detail-launcher-clear-search-button"), "clicked");
  EXPECT_EQ(field->property("text").toString(), QString());
  EXPECT_EQ(shown("window-launcher-row").size(), 2);
  EXPECT_EQ(shown("app-launcher-row").size(), 2);
}

// The row the person presses: the detail screen's own profile section.
TEST_F(DeviceDetailQmlTest, TheCodexControlRowOpensTheCodexWorkspace) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(shows("app-profiles-section"));
  EXPECT_EQ(text("app-profile-status"), QStringLiteral("Not running"));
  ASSERT_TRUE(enabled("codex-open-control-button"));
  QMetaObject::invokeMethod(item("codex-open-control-button"), "clicked");
  EXPECT_TRUE(detail()->appProfilePresented());
  QQuickItem* workspace = item("codex-workspace-view");
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->property("profile").toString(), QStringLiteral("codex"));
}

// A start that ends without a live session leaves the screen where it was:
// no full-screen remote screen, the button back and the reason in the model.
TEST_F(DeviceDetailQmlTest, AFailedStartPresentsNothing) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(harness_.tickUntil([this] { return !detail()->isPreparingDevice(); }));
  model_->lastMessage.set(std::nullopt);
  int presented = 0;
  QObject::connect(detail(), &DeviceDetailObject::presentFullScreen, [&] { ++presented; });
  ASSERT_TRUE(enabled("start-session-button"));
  QMetaObject::invokeMethod(item("start-session-button"), "clicked");
  ASSERT_TRUE(harness_.tickUntil([this] {
    return model_->lastMessage().has_value() && !detail()->isPreparingDevice() &&
           !model_->sessions().isSessionStarting();
  }));
  EXPECT_EQ(presented, 0);
  EXPECT_FALSE(model_->sessions().activeSession().has_value() &&
               model_->sessions().activeSession()->status == "active");
}

// Leaving the screen stops the inline preview, unless it was left for the
// full-screen remote screen, which goes on showing it.
TEST_F(DeviceDetailQmlTest, LeavingStopsThePreviewUnlessForTheFullScreen) {
  for (const bool fullScreen : {false, true}) {
    selectReadyMac();
    open(QStringLiteral("local:mac-1"));
    view_->setProperty("isFullScreenPresented", fullScreen);
    model_->preview().isScreenPreviewRunning.set(true);
    view_.reset();
    EXPECT_EQ(model_->preview().isScreenPreviewRunning(), fullScreen) << "full screen " << fullScreen;
  }
}

// At the window's compact minimum, a host met for the first time that the
// controller waits on: the waiting line sits beside the start button, above
// the pairing entry, within sight; a fault keeps its card below the entry,
// where a first contact finds the entry first.
TEST_F(DeviceDetailQmlTest, WaitingAtTheMinimumSizeIsToldWithinSight) {
  model_->selectedLocalMac.set(mac_);
  model_->account().accountConnectionState.set(AccountConnectionState::signedOut());
  open(QStringLiteral("local:mac-1"));
  ASSERT_TRUE(harness_.runUntil([this] { return !detail()->isPreparingDevice(); }));
  model_->lastMessage.set(std::string("This Controller is waiting for approval on the Host."));
  layOutAtMinimum();

  QQuickItem* line = shown("session-status-line-text");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->property("text").toString(), QStringLiteral("This Controller is waiting for approval on the Host."));
  EXPECT_LE(inView(line).second, 620) << "the waiting line is below the fold";
  EXPECT_LT(inView(line).first, inView(item("local-pairing-section")).first);
  EXPECT_TRUE(allShown("support-diagnostic-code").isEmpty());

  model_->lastMessage.set(std::string("connection timed out"));
  (void)window_.grabWindow();
  QQuickItem* code = shown("support-diagnostic-code");
  ASSERT_TRUE(code);
  EXPECT_GT(inView(code).first, inView(item("local-pairing-code-field")).second);
  EXPECT_TRUE(allShown("session-status-line").isEmpty());
}

// Opening the diagnostics at the bottom of a connected host's screen brings
// them into sight, header first.
TEST_F(DeviceDetailQmlTest, OpeningTheDiagnosticsScrollsThemIntoSight) {
  selectReadyMac();
  open(QStringLiteral("local:mac-1"));
  layOutAtMinimum();
  QQuickItem* header = shown("diagnostics-section-header");
  ASSERT_TRUE(header);
  ASSERT_GT(inView(header).first, 620) << "the section starts below the fold";
  header->setProperty("checked", true);
  QMetaObject::invokeMethod(header, "toggled");
  // Laid out and scrolled on the next turns of the event loop; the model is
  // left alone meanwhile.
  for (int turn = 0; turn < 5; ++turn) {
    QCoreApplication::processEvents();
    (void)window_.grabWindow();
  }
  const QList<QQuickItem*> rows = allShown("diagnostics-row");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_LE(inView(rows.front()).second, 620) << "the first figure is in sight";
  EXPECT_GE(inView(header).first, 0) << "the header stays in sight";
}

}  // namespace
}  // namespace vantrel
