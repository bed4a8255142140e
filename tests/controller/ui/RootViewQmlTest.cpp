#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/CrashHangReportStore.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/DiagnosticsObject.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "core/concurrency/IoRuntime.h"
#include "core/concurrency/ManualClock.h"
#include "core/concurrency/SerialQueue.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/controller/ui/RecordingLinkOpener.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

// Items of the visual tree named `name`, Repeater delegates included.
void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found.append(item);
  for (QQuickItem* child : item->childItems()) collectItems(child, name, found);
}

// The root view over a real model built as the controller builds it.
class RootViewQmlTest : public test::QmlTestFixture {
 protected:
  RootViewQmlTest() {
    harness_.make();
    object_ = std::make_unique<AppModelObject>(harness_.shared());
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), object_.get());
    presentations_ = ControllerNotificationCenter::shared().observe(
        fullScreenPresentationChangedName(),
        [this](const JSONObject& info) { posted_.push_back(notificationFlag(info, "active")); });
  }
  ~RootViewQmlTest() override {
    // What the view started runs while the model is there.
    harness_.poll();
    root_.reset();
    object_.reset();
  }

  QObject* load() {
    root_ = createView(QStringLiteral("VantrelRootView.qml"));
    return root_.get();
  }
  QQuickItem* item(const char* name) const {
    auto* found = root_->findChild<QQuickItem*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }
  QObject* state() const { return root_->property("rootState").value<QObject*>(); }
  // The model ready, with one Mac on this network, "local:mac-1".
  LocalNetworkMac showStudio() {
    LocalNetworkMac mac;
    mac.device.id = "mac-1";
    mac.device.name = "Studio";
    mac.device.status = "online";
    mac.hostName = "studio.local";
    mac.port = 9;
    mac.baseURL = "http://127.0.0.1:9";
    onMain([&] {
      model().state.set(ScreenState::ready());
      model().discovery().localNetworkMacs.set({mac});
    });
    return mac;
  }
  VantrelAppModel& model() { return harness_.model(); }
  void onMain(const std::function<void()>& body) { harness_.onMain(body); }

  test::ControllerHarness harness_;
  std::unique_ptr<AppModelObject> object_;
  std::unique_ptr<QObject> root_;
  std::vector<bool> posted_;
  ControllerNotificationCenter::Observation presentations_;
};

TEST_F(RootViewQmlTest, ShowsTheScreenTheModelsStateCallsForWithRefreshOffOnlyInSetUp) {
  ASSERT_TRUE(load());
  EXPECT_TRUE(item("navigation-stack"));
  EXPECT_TRUE(item("root-loading")->isVisible());
  EXPECT_TRUE(item("native-black-refresh-button")->isEnabled());

  onMain([&] { model().state.set(ScreenState::needsSetup()); });
  EXPECT_FALSE(item("root-loading")->isVisible());
  EXPECT_FALSE(item("native-black-refresh-button")->isEnabled());
  EXPECT_TRUE(item("root-settings-button")->isEnabled());
  // Without cloud registration: only where to get the Mac agent.
  EXPECT_EQ(item("mac-agent-download-label")->property("text").toString(),
            QStringLiteral("Get the Mac agent at vantrel.app/mac"));
  EXPECT_FALSE(item("setup-bootstrap-token-field")->isVisible());
  onMain([&] { model().cloudRegistrationVisible.set(true); });
  EXPECT_TRUE(item("setup-bootstrap-token-field")->isVisible());
  EXPECT_FALSE(item("register-controller-button")->isEnabled());
  onMain([&] { model().bootstrapToken.set(" "); });
  EXPECT_TRUE(item("register-controller-button")->isEnabled());
  EXPECT_EQ(item("register-controller-button")->property("text").toString(), QStringLiteral("Register Controller"));

  const QString markup = QStringLiteral("<b>down</b><img src=\"http://127.0.0.1:9/x.png\">");
  onMain([&] { model().state.set(ScreenState::error(markup.toStdString())); });
  EXPECT_TRUE(item("native-black-refresh-button")->isEnabled());
  EXPECT_TRUE(item("error-state-view")->isVisible());
  QQuickItem* message = item("error-state-message");
  EXPECT_EQ(message->property("text").toString(), markup);
  EXPECT_EQ(message->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_TRUE(item("error-state-retry-button"));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A Mac's row opens its detail screen, with the start button, on the
// navigation stack; going back returns to the list.
TEST_F(RootViewQmlTest, ARouteTargetOpensTheMacsDetailScreen) {
  showStudio();
  ASSERT_TRUE(load());
  QVariant page;
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "openRouteTarget", Q_RETURN_ARG(QVariant, page),
                                        Q_ARG(QVariant, QStringLiteral("local:mac-1"))));
  ASSERT_TRUE(page.value<QObject*>());
  EXPECT_EQ(page.value<QObject*>()->property("targetId").toString(), QStringLiteral("local:mac-1"));
  EXPECT_TRUE(root_->findChild<QQuickItem*>(QStringLiteral("start-session-button")));
  QQuickItem* back = root_->findChild<QQuickItem*>(QStringLiteral("navigation-back-button"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isVisible());
  QMetaObject::invokeMethod(back, "clicked");
  EXPECT_EQ(item("navigation-stack")->property("depth").toInt(), 1);

  // A start that fails for no known reason puts up the error screen: the
  // detail screen gives way to it instead of hiding it.
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "openRouteTarget", Q_RETURN_ARG(QVariant, page),
                                        Q_ARG(QVariant, QStringLiteral("local:mac-1"))));
  ASSERT_EQ(item("navigation-stack")->property("depth").toInt(), 2);
  onMain([&] { model().state.set(ScreenState::error("HTTP 401. Sign in or pair this device again.")); });
  EXPECT_EQ(item("navigation-stack")->property("depth").toInt(), 1);
  EXPECT_TRUE(item("error-state-view")->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The detail screen, and the object behind it, follow the full-screen cover
// over it: the page keeps the inline preview running for the cover when it
// goes away beneath it (DeviceDetailQmlTest shows that part).
TEST_F(RootViewQmlTest, TheDetailScreenFollowsTheCover) {
  showStudio();
  ASSERT_TRUE(load());
  QVariant opened;
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "openRouteTarget", Q_RETURN_ARG(QVariant, opened),
                                        Q_ARG(QVariant, QStringLiteral("local:mac-1"))));
  QObject* page = opened.value<QObject*>();
  ASSERT_TRUE(page);
  auto presented = [&] {
    return std::pair{page->property("isFullScreenPresented").toBool(),
                     page->property("detail").value<QObject*>()->property("isFullScreenPresented").toBool()};
  };
  EXPECT_EQ(presented(), std::pair(false, false));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "presentFullScreen"));
    EXPECT_EQ(presented(), std::pair(true, true)) << round;
    ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "closeFullScreen"));
    EXPECT_EQ(presented(), std::pair(false, false)) << round;
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(RootViewQmlTest, EachLayerShiftsDimsAndStopsTheMainContentUntilItsBackAction) {
  ASSERT_TRUE(load());
  QQuickItem* content = item("root-main-content");
  const struct {
    const char* open;
    const char* layer;
  } layers[] = {{"openSettings", "connection-settings-layer"}, {"openAccount", "account-center-layer"}};
  for (const auto& layer : layers) {
    ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), layer.open));
    EXPECT_DOUBLE_EQ(state()->property("contentOffset").toDouble(), -36) << layer.open;
    EXPECT_DOUBLE_EQ(state()->property("contentOpacity").toDouble(), 0.58);
    EXPECT_FALSE(content->isEnabled());
    // The toolbar goes with the content.
    EXPECT_FALSE(item("native-black-refresh-button")->isEnabled());
    EXPECT_GT(item(layer.layer)->z(), 1);
    QQuickItem* back = item((std::string(layer.layer) + "-back").c_str());
    ASSERT_TRUE(QMetaObject::invokeMethod(back, "clicked"));
    EXPECT_DOUBLE_EQ(state()->property("contentOffset").toDouble(), 0);
    EXPECT_DOUBLE_EQ(state()->property("contentOpacity").toDouble(), 1);
    EXPECT_TRUE(content->isEnabled());
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(RootViewQmlTest, TheCoverPostsEachChangeAndItsCloseEndsTheSessionAsTheControllersClose) {
  ASSERT_TRUE(load());
  EXPECT_FALSE(state()->property("fullScreenPresented").toBool());
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "presentFullScreen"));
  EXPECT_TRUE(state()->property("fullScreenPresented").toBool());
  // Again: no change, nothing posted.
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "presentFullScreen"));
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "closeFullScreen"));
  EXPECT_FALSE(state()->property("fullScreenPresented").toBool());
  EXPECT_EQ(posted_, (std::vector<bool>{true, false}));
  // Going away posts a final false.
  root_.reset();
  EXPECT_EQ(posted_, (std::vector<bool>{true, false, false}));
}

TEST_F(RootViewQmlTest, OnlyTheValueOneOpensTheCoverFromTheFirstFrame) {
  for (const char* value : {"1", "true"}) {
    qputenv("VANTREL_UITEST_SHOW_FULLSCREEN_KEYBOARD_OVERLAY", value);
    ASSERT_TRUE(load());
    qunsetenv("VANTREL_UITEST_SHOW_FULLSCREEN_KEYBOARD_OVERLAY");
    const bool forced = std::string(value) == "1";
    EXPECT_EQ(state()->property("fullScreenPresented").toBool(), forced) << value;
    EXPECT_EQ(item("full-screen-cover")->opacity() > 0, forced) << value;
    root_.reset();
  }
  // Only the view's going away posts: its initial value does not.
  EXPECT_EQ(posted_, (std::vector<bool>{false, false}));
}

// A link no application on the desktop would open: the window says which,
// instead of the click doing nothing.
TEST_F(RootViewQmlTest, ALinkTheDesktopCouldNotOpenIsToldUntilDismissed) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  {
    std::ofstream opener((bin.path() + "/xdg-open").toStdString());
    opener << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  }
  std::filesystem::permissions((bin.path() + "/xdg-open").toStdString(), std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin.path().toStdString() + ":" + path).c_str(), 1);
  // The desktop's opener, as the process installs it, until the test ends.
  struct DesktopOpener {
    IoRuntime runtime{1, "test-links"};
    std::shared_ptr<ScreenLinkOpener> previous;
    DesktopOpener() {
      runtime.start();
      previous = installLinkOpener(makeDesktopLinkOpener(runtime.context()));
    }
    ~DesktopOpener() { installLinkOpener(previous); }
  } desktopOpener;

  // The device list's download link, first of all links a new user meets.
  onMain([&] {
    model().state.set(ScreenState::ready());
    model().discovery().localNetworkDiscoveryEnabled.set(true);
  });
  ASSERT_TRUE(load());
  QQuickItem* alert = item("link-failure-alert");
  EXPECT_FALSE(alert->isVisible());
  QList<QQuickItem*> links;
  collectItems(qobject_cast<QQuickItem*>(root_.get()), QStringLiteral("mac-download-link"), links);
  ASSERT_EQ(links.size(), 1);
  QMetaObject::invokeMethod(links.front(), "clicked");
  const bool shown = test::waitUntil(
      "the link's failure on screen", [&] { return alert->isVisible(); }, std::chrono::seconds(10),
      [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(shown);
  const std::string told = item("link-failure-message")->property("text").toString().toStdString();
  EXPECT_EQ(told,
            "The desktop could not open the link (no browser is set up to open web links). Copy it and open it in a "
            "browser or mail program yourself.");
  // The address stands apart, whole, and the copy button puts it on the
  // clipboard as it is.
  const QString address = item("link-failure-address")->property("text").toString();
  EXPECT_TRUE(address.startsWith(QStringLiteral("http"))) << address.toStdString();
  EXPECT_TRUE(address.endsWith(QStringLiteral("/mac"))) << address.toStdString();
  EXPECT_EQ(item("link-failure-copy-button")->property("text").toString(), QStringLiteral("Copy Link"));
  QMetaObject::invokeMethod(item("link-failure-copy-button"), "clicked");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
  EXPECT_EQ(item("link-failure-copy-button")->property("text").toString(), QStringLiteral("Copied"));
  QMetaObject::invokeMethod(item("link-failure-ok-button"), "clicked");
  EXPECT_FALSE(alert->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(RootViewQmlTest, AnIncomingAccountAsksAndAClearedOneTakesTheQuestionDown) {
  ASSERT_TRUE(load());
  QQuickItem* alert = item("account-replacement-alert");
  EXPECT_FALSE(alert->isVisible());
  onMain([&] {
    model().account().accountReplacementConfirmation.set(AccountReplacementConfirmation{"a@x.test", "b@y.test"});
  });
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(item("account-replacement-message")->property("text").toString(),
            QStringLiteral("This device is signed in as a@x.test. The browser returned b@y.test."));
  onMain([&] { model().account().accountReplacementConfirmation.set(std::nullopt); });
  EXPECT_FALSE(alert->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The account rows of the device list and of a Mac's Private Mesh section:
// signed out they start a browser sign-in, a sign-in the desktop could not
// open is forgotten, and signed in they open the account page.
TEST_F(RootViewQmlTest, TheAccountRowsOfTheRouteListsSignInOrOpenTheAccountPage) {
  auto opener = std::make_shared<test::RecordingLinkOpener>();
  auto previous = installLinkOpener(opener);
  const LocalNetworkMac mac = showStudio();
  onMain([&] { model().selectedLocalMac.set(mac); });
  ASSERT_TRUE(load());
  auto rowIn = [](QQuickItem* from, const char* name) {
    QList<QQuickItem*> rows;
    collectItems(from, QString::fromLatin1(name), rows);
    return rows.isEmpty() ? nullptr : rows.front();
  };
  auto pending = [&] { return harness_.tokens->read(VantrelTokenKey::nativeAccountPendingLogin).value().has_value(); };

  QQuickItem* listRow = rowIn(qobject_cast<QQuickItem*>(root_.get()), "private-mesh-account-login-button");
  ASSERT_TRUE(listRow);
  QMetaObject::invokeMethod(listRow, "clicked");
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_TRUE(opener->opened[0].starts_with("https://vantrel.app/account/sign-in?returnTo=")) << opener->opened[0];
  EXPECT_TRUE(pending());

  // The Mac's own screen: the same action; a desktop that opens nothing
  // leaves no sign-in waiting.
  QVariant page;
  ASSERT_TRUE(QMetaObject::invokeMethod(root_.get(), "openRouteTarget", Q_RETURN_ARG(QVariant, page),
                                        Q_ARG(QVariant, QStringLiteral("local:mac-1"))));
  auto* detail = qobject_cast<QQuickItem*>(page.value<QObject*>());
  ASSERT_TRUE(detail);
  QQuickItem* detailRow = rowIn(detail, "private-mesh-account-login-button");
  ASSERT_TRUE(detailRow);
  opener->opens = false;
  QMetaObject::invokeMethod(detailRow, "clicked");
  ASSERT_EQ(opener->opened.size(), 2u);
  EXPECT_TRUE(opener->opened[1].starts_with("https://vantrel.app/account/sign-in?")) << opener->opened[1];
  EXPECT_FALSE(pending());

  // Signed in: the account page, and no new sign-in.
  opener->opens = true;
  ASSERT_TRUE(harness_.tokens->write("account-token", VantrelTokenKey::authSessionToken));
  onMain([&] { model().account().accountHasSavedToken.set(true); });
  detailRow = rowIn(detail, "private-mesh-account-manage-button");
  ASSERT_TRUE(detailRow);
  QMetaObject::invokeMethod(detailRow, "clicked");
  ASSERT_EQ(opener->opened.size(), 3u);
  EXPECT_EQ(opener->opened[2], "https://vantrel.app/account");
  EXPECT_FALSE(pending());
  installLinkOpener(previous);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(RootViewQmlTest, IncomingConnectionsDefaultToAllowedAndAreKeptInTheSharedDefaults) {
  ASSERT_TRUE(load());
  EXPECT_TRUE(state()->property("acceptIncomingConnections").toBool());
  EXPECT_FALSE(harness_.defaults.value(kAcceptIncomingConnectionsKey));
  state()->setProperty("acceptIncomingConnections", false);
  EXPECT_EQ(harness_.defaults.getBool(kAcceptIncomingConnectionsKey), false);
  EXPECT_FALSE(state()->property("acceptIncomingConnections").toBool());
}

// The diagnostics rows over the model, and the reports exported to a
// private file.
TEST_F(RootViewQmlTest, DiagnosticsListTheFiguresAndExportStoredReports) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::filesystem::path base = folder.path().toStdString();
  ManualClock clock;
  CrashHangReportStore::Options options;
  options.reportsDirectory = base / "CrashHangReports";
  options.temporaryDirectory = base / "tmp";
  options.bundleIdentifier = "app.vantrel.test";
  options.clock = &clock;
  options.queue = std::make_shared<ManualSerialQueue>(clock);
  CrashHangReportStore store(options);
  DiagnosticsObject::setReportStore(&store);

  auto view = createView(QStringLiteral("DiagnosticsView.qml"));
  ASSERT_TRUE(view);
  QStringList labels;
  QList<QQuickItem*> found;
  collectItems(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("diagnostics-row-label"), found);
  for (auto* label : found) labels.append(label->property("text").toString());
  EXPECT_EQ(labels.size(), 12) << labels.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("Crash & Hang Reports")));
  auto* exportRow = view->findChild<QQuickItem*>(QStringLiteral("export-crash-hang-reports"));
  ASSERT_TRUE(exportRow);
  EXPECT_FALSE(exportRow->isVisible());

  // A metric report alone: still "none recorded", but exportable.
  std::filesystem::create_directories(options.reportsDirectory);
  std::ofstream(options.reportsDirectory / "20250314T101500Z-metrics.json") << "{\"m\":1}";
  auto* diagnostics = view->findChild<DiagnosticsObject*>();
  ASSERT_TRUE(diagnostics);
  Q_EMIT diagnostics->changed();
  EXPECT_TRUE(exportRow->isVisible());
  const KeyedListModel* rows = diagnostics->rows();
  EXPECT_EQ(
      rows->get(rows->indexOfId(QStringLiteral("Crash & Hang Reports"))).value(QStringLiteral("value")).toString(),
      QStringLiteral("none recorded"));
  const QString target = folder.filePath(QStringLiteral("export.json"));
  ASSERT_TRUE(diagnostics->exportReports(QUrl::fromLocalFile(target)));
  EXPECT_EQ(std::filesystem::status(target.toStdString()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.readAll().contains("\"m\""));
  EXPECT_FALSE(diagnostics->exportReports(QUrl::fromLocalFile(folder.filePath(QStringLiteral("no/such/dir/x.json")))));
  view.reset();
  DiagnosticsObject::setReportStore(nullptr);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

}  // namespace
}  // namespace vantrel
