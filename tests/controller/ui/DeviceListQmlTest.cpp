#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <map>
#include <memory>

#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/DeviceListObject.h"
#include "controller/ui/KeyedListModel.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ScreenFixtures.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel {
namespace {

// The device list over a real controller model whose lists the test fills.
class DeviceListQmlTest : public ::testing::Test {
 protected:
  DeviceListQmlTest() {
    prepareControllerQml(engine_);
    harness_.make();
    app_ = std::make_unique<AppModelObject>(harness_.shared());
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), app_.get());
  }
  ~DeviceListQmlTest() override {
    view_.reset();
    window_.reset();
  }

  VantrelAppModel& model() { return harness_.model(); }

  // The root view's side of the two signals: what they asked for.
  QQuickItem* show(const QByteArray& source = R"(import QtQuick
DeviceListView {
  property var opened: []
  property int accountOpened: 0
  onOpenRouteTarget: (targetId) => opened = opened.concat([targetId])
  onOpenAccount: accountOpened += 1
})") {
    auto shown = test::showInWindow(engine_, source, QSize(460, 1600));
    window_ = std::move(shown.window);
    view_ = std::move(shown.item);
    if (!view_) return nullptr;
    settle();
    return view_.get();
  }
  // Lays the scene out as a frame would.
  void settle() {
    QCoreApplication::processEvents();
    (void)window_->grabWindow();
  }

  // By the visual tree: what loaders and repeaters make has no object parent.
  static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) out.append(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
  }
  QList<QQuickItem*> findAll(const QString& name, QQuickItem* within = nullptr) const {
    QList<QQuickItem*> out;
    collect(within ? within : view_.get(), name, out);
    return out;
  }
  QQuickItem* find(const QString& name, QQuickItem* within = nullptr) const {
    const auto all = findAll(name, within);
    return all.isEmpty() ? nullptr : all.front();
  }
  QString text(QQuickItem* within, const char* name) const {
    QQuickItem* item = within ? find(QString::fromUtf8(name), within) : nullptr;
    EXPECT_TRUE(item) << name;
    if (!item) return {};
    EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText) << name;
    return item->property("text").toString();
  }
  // A press and release by the mouse at `x` across the item, halfway down.
  void click(QQuickItem* item, double x) {
    ASSERT_TRUE(item);
    const QPointF at = item->mapToScene(QPointF(x, item->height() / 2));
    QMouseEvent press(QEvent::MouseButtonPress, at, at, window_->mapToGlobal(at.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, window_->mapToGlobal(at.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window_.get(), &release);
  }
  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  QQmlEngine engine_;
  std::unique_ptr<AppModelObject> app_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> view_;
  test::QmlWarnings warnings_{engine_};
};

TEST_F(DeviceListQmlTest, ShowsFoundHiddenAndSavedMacsAndOpensTheClickedOne) {
  // A host names itself: its name must not render as markup.
  const std::string studio = "<b>Studio</b>";
  model().discovery().localNetworkMacs.set({test::localMac("mac-1", studio)});
  model().discovery().localNetworkHiddenMacs.set({test::localMac("mac-2", "Attic")});
  model().discovery().localNetworkHiddenMacCount.set(1);
  model().routes().directInternetMacs.set({test::savedRoute("mac-3", "Den", DirectAccessRouteKind::privateMesh)});
  QQuickItem* view = show();
  ASSERT_TRUE(view);

  QQuickItem* readiness = find(QStringLiteral("iphone-control-readiness"));
  ASSERT_TRUE(readiness);
  EXPECT_EQ(text(readiness, "readiness-title"), QStringLiteral("Ready for local control"));
  EXPECT_FALSE(find(QStringLiteral("get-started-guide")));
  EXPECT_FALSE(find(QStringLiteral("incoming-connections-banner")));

  QQuickItem* local = find(QStringLiteral("local-device-row"));
  ASSERT_TRUE(local);
  EXPECT_EQ(text(local, "local-mac-name"), QString::fromStdString(studio));
  EXPECT_EQ(text(local, "local-mac-detail"), QStringLiteral("studio.local:57852"));
  EXPECT_EQ(text(local, "local-mac-status"), QStringLiteral("local"));
  EXPECT_TRUE(find(QStringLiteral("local-route-title-link")));

  QQuickItem* hidden = find(QStringLiteral("hidden-local-device-row"));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(text(hidden, "hidden-mac-name"), QStringLiteral("Attic"));
  EXPECT_GT(hidden->y() + hidden->parentItem()->y(), 0.0);

  QQuickItem* saved = find(QStringLiteral("private-mesh-device-row"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(text(saved, "saved-route-name"), QStringLiteral("Den"));
  EXPECT_EQ(text(saved, "saved-route-detail"), QStringLiteral("https://mac-3.example.ts.net"));
  EXPECT_EQ(text(saved, "saved-route-badge"), QStringLiteral("mesh"));
  EXPECT_TRUE(find(QStringLiteral("privateMesh-route-title-link")));
  EXPECT_TRUE(find(QStringLiteral("private-mesh-account-login-button")));

  QQuickItem* footer = find(QStringLiteral("app-version-footer"));
  ASSERT_TRUE(footer);
  EXPECT_TRUE(footer->property("text").toString().startsWith(QLatin1String("v0.")));
  QQuickItem* version = find(QStringLiteral("mac-agent-version-label"));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->property("text").toString().startsWith(QLatin1String("Vantrel 0.")));
  // Top to bottom: the readiness card first, the version lines last.
  EXPECT_LT(readiness->mapToScene({0, 0}).y(), local->mapToScene({0, 0}).y());
  EXPECT_LT(local->mapToScene({0, 0}).y(), saved->mapToScene({0, 0}).y());
  EXPECT_LT(saved->mapToScene({0, 0}).y(), footer->mapToScene({0, 0}).y());
  EXPECT_LT(footer->mapToScene({0, 0}).y(), version->mapToScene({0, 0}).y());

  // The far ends of a row open it too, not only its name.
  click(local, local->width() - 4);
  click(saved, 4);
  click(find(QStringLiteral("private-mesh-account-login-button")), 20);
  const QStringList opened = view->property("opened").toStringList();
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], QStringLiteral("local:mac-1"));
  EXPECT_EQ(opened[1], QStringLiteral("direct:mac-3:private-mesh"));
  EXPECT_EQ(view->property("accountOpened").toInt(), 1);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(DeviceListQmlTest, EmptyStatesGuideTheFirstRunAndFollowTheModel) {
  QQuickItem* view = show();
  ASSERT_TRUE(view);
  EXPECT_EQ(text(find(QStringLiteral("iphone-control-readiness")), "readiness-next-action"),
            QStringLiteral("Install Vantrel on the Mac."));
  ASSERT_TRUE(find(QStringLiteral("get-started-guide")));
  EXPECT_FALSE(find(QStringLiteral("local-device-row")));
  EXPECT_FALSE(find(QStringLiteral("local-route-title-link")));
  QStringList titles;
  for (QQuickItem* item : findAll(QStringLiteral("empty-route-title"))) {
    if (item->isVisible()) titles.append(item->property("text").toString());
  }
  EXPECT_EQ(titles,
            (QStringList{QStringLiteral("No trusted Macs found"), QStringLiteral("No Private Mesh route saved")}));
  EXPECT_EQ(text(find(QStringLiteral("local-route-section")), "local-route-explanation"),
            QStringLiteral("Sign in on this device and your Mac to show your computers automatically."));

  // Incoming connections off: the banner comes right under the readiness card.
  view->setProperty("acceptIncomingConnections", false);
  settle();
  QQuickItem* banner = find(QStringLiteral("incoming-connections-banner"));
  ASSERT_TRUE(banner);
  EXPECT_LT(banner->mapToScene({0, 0}).y(), find(QStringLiteral("get-started-guide"))->mapToScene({0, 0}).y());

  // A Mac found later replaces the guide and the placeholder at once.
  model().discovery().localNetworkMacs.set({test::localMac("mac-1", "Studio", false)});
  settle();
  EXPECT_FALSE(find(QStringLiteral("get-started-guide")));
  ASSERT_TRUE(find(QStringLiteral("local-device-row")));
  EXPECT_EQ(text(find(QStringLiteral("local-device-row")), "local-mac-status"), QStringLiteral("update required"));
  EXPECT_EQ(text(find(QStringLiteral("iphone-control-readiness")), "readiness-title"),
            QStringLiteral("Host update required"));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A Mac that appears, or changes, touches its own row only: the other rows
// keep their items (and with them what the person pressed or scrolled to),
// and the list is never rebuilt.
TEST_F(DeviceListQmlTest, AMacThatAppearsOrChangesTouchesOnlyItsOwnRow) {
  model().discovery().localNetworkMacs.set({test::localMac("mac-1", "Studio"), test::localMac("mac-3", "Den")});
  QQuickItem* view = show();
  ASSERT_TRUE(view);
  auto rowsByTarget = [&] {
    std::map<QString, QPointer<QQuickItem>> rows;
    for (QQuickItem* row : findAll(QStringLiteral("local-device-row")))
      rows[row->property("targetId").toString()] = row;
    return rows;
  };
  const auto before = rowsByTarget();
  ASSERT_EQ(before.size(), 2u);
  auto* list = view->findChild<DeviceListObject*>();
  ASSERT_TRUE(list);
  KeyedListModel* rows = list->localRows();
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

  model().discovery().localNetworkMacs.set(
      {test::localMac("mac-0", "Attic"), test::localMac("mac-1", "Studio"), test::localMac("mac-3", "Den Upstairs")});
  settle();

  const auto after = rowsByTarget();
  ASSERT_EQ(after.size(), 3u);
  for (const auto& [target, item] : before) {
    EXPECT_TRUE(item) << target.toStdString() << " was rebuilt";
    EXPECT_EQ(after.at(target), item) << target.toStdString();
  }
  EXPECT_EQ(text(after.at(QStringLiteral("local:mac-3")), "local-mac-name"), QStringLiteral("Den Upstairs"));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(removed.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(rows->get(changed.front().at(0).toModelIndex().row()).value(QStringLiteral("targetId")),
            QStringLiteral("local:mac-3"));

  // One that goes takes its row alone.
  model().discovery().localNetworkMacs.set(
      {test::localMac("mac-1", "Studio"), test::localMac("mac-3", "Den Upstairs")});
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(after.at(QStringLiteral("local:mac-1")));
  EXPECT_FALSE(after.at(QStringLiteral("local:mac-0")));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A section that comes or goes leaves the others' items where they are: a
// Mac's row stays the one the person may be pressing.
TEST_F(DeviceListQmlTest, ASectionThatComesOrGoesLeavesTheOthersInPlace) {
  model().discovery().localNetworkMacs.set({test::localMac("mac-1", "Studio")});
  QQuickItem* view = show();
  ASSERT_TRUE(view);
  auto* list = view->findChild<DeviceListObject*>();
  ASSERT_TRUE(list);
  QPointer<QQuickItem> row = find(QStringLiteral("local-device-row"));
  ASSERT_TRUE(row);
  const int sections = list->sections()->count();

  list->setAcceptIncomingConnections(false);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(list->sections()->count(), sections + 1);
  EXPECT_EQ(list->sections()->get(1).value(QStringLiteral("name")).toString(),
            QStringLiteral("incoming-connections-banner"));
  EXPECT_TRUE(row) << "the Mac's row was rebuilt";
  EXPECT_EQ(find(QStringLiteral("local-device-row")), row.data());

  list->setAcceptIncomingConnections(true);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(list->sections()->count(), sections);
  EXPECT_TRUE(row) << "the Mac's row was rebuilt";
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(DeviceListQmlTest, CloudRegistrationGivesWayToApprovalAndButtonsFollowTheirFields) {
  model().cloudRegistrationVisible.set(true);
  QQuickItem* view = show();
  ASSERT_TRUE(view);
  QQuickItem* registerButton = find(QStringLiteral("register-controller-button"));
  ASSERT_TRUE(registerButton);
  EXPECT_EQ(registerButton->property("text").toString(), QStringLiteral("Register device"));
  EXPECT_FALSE(registerButton->isEnabled());
  model().bootstrapToken.set("   ");
  settle();
  EXPECT_TRUE(registerButton->isEnabled());
  EXPECT_FALSE(find(QStringLiteral("approve-mac-button")));

  model().vpsControllerRegistered.set(true);
  settle();
  EXPECT_FALSE(find(QStringLiteral("register-controller-button")));
  QQuickItem* approve = find(QStringLiteral("approve-mac-button"));
  ASSERT_TRUE(approve);
  EXPECT_FALSE(approve->isEnabled());
  find(QStringLiteral("enrollment-approval-code-field"))->setProperty("text", QStringLiteral("1234 678"));
  // The field writes back as the user types; a set text stands for that here.
  model().enrollmentApprovalCode.set("1234 678");
  settle();
  EXPECT_TRUE(approve->isEnabled());
  // Pressed, it runs the model's approval, which wants a registered token first.
  click(approve, approve->width() / 2);
  EXPECT_TRUE(harness_.runUntil([&] { return model().lastMessage().has_value(); }));
  EXPECT_EQ(model().lastMessage(), "Register this iPhone before approving Mac pairing.");

  // A failure worth a card places the support card; a session line does not.
  model().lastMessage.set("Session active");
  settle();
  EXPECT_FALSE(find(QStringLiteral("session-status-message")));
  model().lastMessage.set("Could not reach the Mac: timed out");
  settle();
  EXPECT_TRUE(find(QStringLiteral("session-status-message")));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(DeviceListQmlTest, RouteCardsFollowTheSavedRouteChoiceAndTheTravelReport) {
  const auto route = test::savedRoute("mac-1", "Studio", DirectAccessRouteKind::privateMesh);
  model().routes().directInternetMacs.set({route});
  model().selectedDirectMac.set(route);
  model().account().accountHasSavedToken.set(true);
  model().account().accountConnectionState.set(AccountConnectionState::loading());
  TravelReadinessReport report{"<i>Travel</i> readiness", "One check needs work", "2026-01-01T00:00:00Z", {}};
  report.checks.push_back({"Local Network", TravelReadinessStatus::ready, "Found", "wifi"});
  report.checks.push_back({"Private Mesh", TravelReadinessStatus::untested, "Not tried", "network"});
  model().routeChoice().travelReadinessReport.set(report);
  QQuickItem* probe = show(R"(import QtQuick
Column {
  width: 460
  DeviceListView { width: 460; height: 900 }
  SelectedRouteDetailCard { width: 460 }
  TravelReadinessReport { width: 460 }
})");
  ASSERT_TRUE(probe);
  // A selected saved route goes over Private Mesh.
  EXPECT_EQ(text(find(QStringLiteral("selected-route-summary")), "selected-route-title"),
            QStringLiteral("Selected: Private Mesh"));
  EXPECT_EQ(text(find(QStringLiteral("selected-route-detail")), "selected-route-title"),
            QStringLiteral("Private Mesh"));

  // Signed in while the account is checked: the manage row with a spinner.
  QQuickItem* account = find(QStringLiteral("private-mesh-account-manage-button"));
  ASSERT_TRUE(account);
  EXPECT_TRUE(find(QStringLiteral("account-row-spinner"), account)->isVisible());
  EXPECT_FALSE(find(QStringLiteral("account-row-chevron"), account)->isVisible());

  QQuickItem* travel = find(QStringLiteral("travel-readiness-report"));
  ASSERT_TRUE(travel);
  EXPECT_TRUE(travel->isVisible());
  EXPECT_EQ(text(travel, "travel-readiness-title"), QStringLiteral("<i>Travel</i> readiness"));
  EXPECT_EQ(find(QStringLiteral("travel-readiness-verdict"), travel)->property("symbol").toString(),
            QStringLiteral("checkmark.seal"));
  EXPECT_EQ(findAll(QStringLiteral("travel-readiness-check"), travel).size(), 2);

  model().selectedDirectMac.set(std::nullopt);
  model().routeChoice().travelReadinessReport.set(std::nullopt);
  settle();
  EXPECT_EQ(text(find(QStringLiteral("selected-route-summary")), "selected-route-title"),
            QStringLiteral("Selected: Local Network"));
  EXPECT_FALSE(travel->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

}  // namespace
}  // namespace vantrel
