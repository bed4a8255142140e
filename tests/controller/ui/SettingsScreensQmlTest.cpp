// The settings screen, the account screen and the support card on a real
// controller model: what their switches write and read back, where their
// links go, and when the card shows and what it copies.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <memory>
#include <vector>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ConnectionSettingsPresenter.h"
#include "controller/screens/ProductAddresses.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlWarnings.h"
#include "tests/controller/ui/RecordingLinkOpener.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

using test::RecordingLinkOpener;

// The named item anywhere below `root`, through the visual tree (repeated
// and loaded rows included).
QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

class SettingsScreensQmlTest : public ::testing::Test {
 protected:
  SettingsScreensQmlTest() {
    harness_.make();
    appObject_ = std::make_unique<AppModelObject>(harness_.shared());
    prepareControllerQml(engine_);
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), appObject_.get());
    previousOpener_ = installLinkOpener(opener_);
  }
  ~SettingsScreensQmlTest() override {
    view_.reset();
    installLinkOpener(previousOpener_);
  }

  // The view inside a probe that counts its `done` signals.
  QQuickItem* load(const QString& view) {
    QQmlComponent component(&engine_);
    component.setData(("import QtQuick\n" + view +
                       " { width: 460; height: 900; property int doneCount: 0; "
                       "onDone: doneCount++ }")
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/vantrel/controller/qml/Probe.qml")));
    view_.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(view_) << component.errorString().toStdString();
    return view_.get();
  }
  QQuickItem* item(const QString& name) { return findItem(view_.get(), name); }
  QString textOf(const QString& name, const QString& inner = {}) {
    QQuickItem* found = item(name);
    if (found && !inner.isEmpty()) found = findItem(found, inner);
    return found ? found->property("text").toString() : QStringLiteral("(missing %1)").arg(name);
  }
  bool isOn(const QString& row) { return item(row) && item(row)->property("isOn").toBool(); }
  // Turns a row's switch as a press would; the row writes after the event loop turns.
  void flip(const QString& row) {
    QQuickItem* sw = findItem(item(row), QStringLiteral("settings-row-switch"));
    ASSERT_TRUE(sw) << row.toStdString();
    const bool wanted = !sw->property("checked").toBool();
    sw->setProperty("checked", wanted);
    QMetaObject::invokeMethod(sw, "toggled");
    ASSERT_TRUE(test::waitUntil(
        "the switched row", [&] { return isOn(row) == wanted; }, std::chrono::seconds(5),
        [] { QCoreApplication::processEvents(); }));
  }
  void press(const QString& name) {
    QQuickItem* found = item(name);
    ASSERT_TRUE(found) << name.toStdString();
    QMetaObject::invokeMethod(found, "clicked");
  }
  VantrelAppModel& model() { return harness_.model(); }

  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  std::unique_ptr<AppModelObject> appObject_;
  QQmlEngine engine_;
  test::QmlWarnings warnings_{engine_};
  std::shared_ptr<RecordingLinkOpener> opener_ = std::make_shared<RecordingLinkOpener>();
  std::shared_ptr<ScreenLinkOpener> previousOpener_;
  std::unique_ptr<QQuickItem> view_;
};

TEST_F(SettingsScreensQmlTest, SwitchesWriteTheSettingsStoreAndReadBack) {
  ASSERT_TRUE(load(QStringLiteral("ConnectionSettingsView")));
  // Unset keys: incoming on, fill off, mic hints on, game controller off.
  EXPECT_TRUE(isOn(QStringLiteral("accept-incoming-connections-toggle")));
  EXPECT_FALSE(isOn(QStringLiteral("allow-fill-display-mode-toggle")));
  EXPECT_TRUE(isOn(QStringLiteral("live-microphone-feedback-toggle")));
  EXPECT_FALSE(isOn(QStringLiteral("game-controller-toggle")));
  EXPECT_FALSE(item(QStringLiteral("incoming-connections-off-warning")));

  const struct {
    const char* row;
    ViewSettingSwitch setting;
  } rows[] = {{"accept-incoming-connections-toggle", kAcceptIncomingConnectionsSetting},
              {"allow-fill-display-mode-toggle", kAllowFillDisplayModeSetting},
              {"live-microphone-feedback-toggle", kLiveMicrophoneFeedbackSetting},
              {"game-controller-toggle", kGamepadControlsSetting}};
  for (const auto& r : rows) {
    flip(QString::fromUtf8(r.row));
    EXPECT_EQ(harness_.defaults.getBool(r.setting.key), !r.setting.defaultValue) << r.row;
  }
  EXPECT_EQ(textOf(QStringLiteral("incoming-connections-off-warning"), QStringLiteral("inline-notice-text")),
            QStringLiteral("Incoming connections are off. No other device can connect to this one right now."));
  EXPECT_EQ(textOf(QStringLiteral("allow-fill-display-mode-toggle"), QStringLiteral("settings-row-subtitle")),
            QStringLiteral("Shows the Fit/Fill control during remote screen sessions."));

  // Another writer of the shared key (the host's status menu) shows at once.
  ASSERT_TRUE(harness_.defaults.setBool(kAcceptIncomingConnectionsSetting.key, true));
  EXPECT_TRUE(isOn(QStringLiteral("accept-incoming-connections-toggle")));
  EXPECT_FALSE(item(QStringLiteral("incoming-connections-off-warning")));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A switch turned keeps its row, and the row beside it keeps its own (an
// open menu stays open): the change reaches the rows that changed, not the
// section's whole list.
TEST_F(SettingsScreensQmlTest, ASwitchedRowAndItsNeighbourKeepTheirRows) {
  ASSERT_TRUE(load(QStringLiteral("ConnectionSettingsView")));
  QPointer<QQuickItem> fill = item(QStringLiteral("allow-fill-display-mode-toggle"));
  QPointer<QQuickItem> quality = item(QStringLiteral("video-quality-row"));
  ASSERT_TRUE(fill && quality);
  flip(QStringLiteral("allow-fill-display-mode-toggle"));
  EXPECT_EQ(item(QStringLiteral("allow-fill-display-mode-toggle")), fill.data());
  EXPECT_EQ(item(QStringLiteral("video-quality-row")), quality.data());
  EXPECT_EQ(textOf(QStringLiteral("allow-fill-display-mode-toggle"), QStringLiteral("settings-row-subtitle")),
            QStringLiteral("Shows the Fit/Fill control during remote screen sessions."));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(SettingsScreensQmlTest, DiscoveryGoesThroughTheModelAndBackClosesTheScreen) {
  ASSERT_TRUE(load(QStringLiteral("ConnectionSettingsView")));
  ASSERT_TRUE(isOn(QStringLiteral("local-network-discovery-toggle")));
  flip(QStringLiteral("local-network-discovery-toggle"));
  EXPECT_FALSE(model().discovery().localNetworkDiscoveryEnabled());
  EXPECT_EQ(harness_.defaults.getBool(VantrelAppModel::kLocalNetworkEnabledKey), false);
  EXPECT_EQ(textOf(QStringLiteral("local-network-off-warning"), QStringLiteral("inline-notice-text")),
            QStringLiteral("Local Network is off. Same-Wi-Fi Macs will stay hidden until you turn discovery back on."));
  flip(QStringLiteral("local-network-discovery-toggle"));
  EXPECT_TRUE(model().discovery().localNetworkDiscoveryEnabled());
  EXPECT_FALSE(item(QStringLiteral("local-network-off-warning")));

  press(QStringLiteral("settings-back-button"));
  EXPECT_EQ(view_->property("doneCount").toInt(), 1);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The menu lists every case with the check on the current one; a choice
// reaches the model, and choosing the current one notifies nobody.
TEST_F(SettingsScreensQmlTest, TheQualityMenuChoosesTheModelsQuality) {
  QQuickWindow window;
  window.resize(460, 900);
  QQuickItem* root = load(QStringLiteral("ConnectionSettingsView"));
  ASSERT_TRUE(root);
  root->setParentItem(window.contentItem());
  window.show();
  model().stream().videoQuality.set(VideoQuality::native);
  press(QStringLiteral("settings-row-menu"));
  auto choice = [&](const char* raw) {
    return findItem(window.contentItem(), QStringLiteral("video-quality-choice-") + QString::fromUtf8(raw));
  };
  ASSERT_TRUE(test::waitUntil(
      "the open quality menu", [&] { return choice("240p") && choice("240p")->isVisible(); }, std::chrono::seconds(5),
      [] { QCoreApplication::processEvents(); }));
  for (const VideoQuality q : kAllVideoQualities) {
    const std::string raw(rawValue(q));
    QQuickItem* entry = choice(raw.c_str());
    ASSERT_TRUE(entry) << raw;
    EXPECT_EQ(entry->property("text").toString().toStdString(), title(q));
    EXPECT_EQ(findItem(entry, QStringLiteral("video-quality-checkmark"))->isVisible(), q == VideoQuality::native)
        << raw;
  }
  int notified = 0;
  auto token = model().registrar().observe([&](std::string_view key, ObservationRegistrar::Phase phase) {
    if (key == "videoQuality" && phase == ObservationRegistrar::Phase::didChange) ++notified;
  });
  QMetaObject::invokeMethod(root->findChild<QObject*>(), "selectVideoQuality",
                            Q_ARG(QString, QStringLiteral("native")));
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(QMetaObject::invokeMethod(choice("720p"), "triggered"));
  ASSERT_TRUE(test::waitUntil(
      "the chosen quality", [&] { return model().stream().videoQuality() == VideoQuality::p720; },
      std::chrono::seconds(5), [] { QCoreApplication::processEvents(); }));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(textOf(QStringLiteral("video-quality-row"), QStringLiteral("settings-row-value")), QStringLiteral("720p"));
  root->setParentItem(nullptr);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A store that cannot save (a full disk) keeps the value for this run and
// says so under the sections, while that is the model's message.
TEST_F(SettingsScreensQmlTest, ARefusedWriteShowsTheModelsMessage) {
  ASSERT_TRUE(load(QStringLiteral("ConnectionSettingsView")));
  EXPECT_FALSE(item(QStringLiteral("settings-save-notice"))->isVisible());
  harness_.defaults.refuseWrites = true;
  flip(QStringLiteral("game-controller-toggle"));
  const QString message =
      QStringLiteral("The game controller switch could not be saved: Cannot write settings: No space left on device");
  EXPECT_EQ(model().lastMessage(), message.toStdString());
  EXPECT_TRUE(item(QStringLiteral("settings-save-notice"))->isVisible());
  EXPECT_EQ(textOf(QStringLiteral("settings-save-notice"), QStringLiteral("inline-notice-text")), message);
  EXPECT_TRUE(isOn(QStringLiteral("game-controller-toggle")));

  flip(QStringLiteral("local-network-discovery-toggle"));
  EXPECT_EQ(textOf(QStringLiteral("settings-save-notice"), QStringLiteral("inline-notice-text")),
            QString::fromStdString(model().lastMessage().value_or("")));
  model().lastMessage.set(std::string("Security monitor refreshed"));
  EXPECT_FALSE(item(QStringLiteral("settings-save-notice"))->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(SettingsScreensQmlTest, AccountRowsOpenTheirPagesAndPillsFollowTheModel) {
  ASSERT_TRUE(load(QStringLiteral("AccountCenterView")));
  EXPECT_EQ(view_->objectName(), QStringLiteral("vantrel-account-center"));
  EXPECT_EQ(textOf(QStringLiteral("account-computers-pill"), QStringLiteral("account-pill-label")),
            QStringLiteral("0 computers"));
  EXPECT_EQ(textOf(QStringLiteral("account-session-pill"), QStringLiteral("account-pill-label")),
            QStringLiteral("No live session"));
  LocalNetworkMac one, two;
  one.device.id = "mac-1";
  two.device.id = "mac-2";
  model().discovery().localNetworkMacs.set({one, two});
  RemoteSession session;
  session.status = "active";
  model().sessions().activeSession.set(session);
  EXPECT_EQ(textOf(QStringLiteral("account-computers-pill"), QStringLiteral("account-pill-label")),
            QStringLiteral("2 computers"));
  EXPECT_EQ(textOf(QStringLiteral("account-session-pill"), QStringLiteral("account-pill-label")),
            QStringLiteral("Session active"));

  const struct {
    const char* row;
    const char* address;
  } rows[] = {{"account-open-profile-button", "https://vantrel.app/account"},
              {"account-delete-button", "https://vantrel.app/account?delete=1"},
              {"account-privacy-button", "https://vantrel.app/privacy"},
              {"account-terms-button", "https://vantrel.app/terms"},
              {"account-support-button", "https://vantrel.app/support"},
              {"account-privacy-choices-button", "https://vantrel.app/privacy-choices"},
              {"account-eula-button", "https://vantrel.app/eula"}};
  for (const auto& r : rows) press(QString::fromUtf8(r.row));
  ASSERT_EQ(opener_->opened.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(opener_->opened[i], rows[i].address);
  EXPECT_FALSE(item(QStringLiteral("account-status-notice"))->isVisible());

  // A host setting that makes no address: the notice, and nothing opened;
  // a good link still opens afterwards, and the notice stays.
  ASSERT_TRUE(harness_.defaults.setString(kProductWebHostKey, "not a host"));
  press(QStringLiteral("account-terms-button"));
  EXPECT_EQ(opener_->opened.size(), std::size(rows));
  EXPECT_TRUE(item(QStringLiteral("account-status-notice"))->isVisible());
  EXPECT_EQ(textOf(QStringLiteral("account-status-notice"), QStringLiteral("inline-notice-text")),
            QStringLiteral("That account link is not available in this build."));
  ASSERT_TRUE(harness_.defaults.setString(kProductWebHostKey, "accounts.example.test"));
  press(QStringLiteral("account-support-button"));
  EXPECT_EQ(opener_->opened.back(), "https://accounts.example.test/support");
  EXPECT_TRUE(item(QStringLiteral("account-status-notice"))->isVisible());

  press(QStringLiteral("account-back-button"));
  EXPECT_EQ(view_->property("doneCount").toInt(), 1);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(SettingsScreensQmlTest, SupportCardShowsAcceptedMessagesAndCopiesTheirReport) {
  ASSERT_TRUE(load(QStringLiteral("Column { RouteSupportDiagnosticCard { width: 440 } } //")));
  QQuickItem* card = item(QStringLiteral("session-status-message"));
  ASSERT_TRUE(card);
  EXPECT_FALSE(card->isVisible());
  for (const char* hidden : {"Session active", "  SESSION ENDED \n", "Cancelled."}) {
    model().lastMessage.set(std::string(hidden));
    EXPECT_FALSE(card->isVisible()) << hidden;
  }
  model().lastMessage.set(std::string("connection timed out"));
  ASSERT_TRUE(card->isVisible());
  QObject* diagnostic = card->findChild<QObject*>();
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(textOf(QStringLiteral("support-diagnostic-code")), diagnostic->property("code").toString());
  EXPECT_FALSE(diagnostic->property("code").toString().isEmpty());
  EXPECT_TRUE(item(QStringLiteral("support-diagnostic-fix"))->isVisible());
  EXPECT_TRUE(textOf(QStringLiteral("support-diagnostic-step")).startsWith(QStringLiteral("1. ")));
  EXPECT_FALSE(item(QStringLiteral("support-diagnostic-details"))->isVisible());
  press(QStringLiteral("support-diagnostic-details-button"));
  EXPECT_TRUE(item(QStringLiteral("support-diagnostic-details"))->isVisible());
  EXPECT_EQ(textOf(QStringLiteral("support-diagnostic-details")), QStringLiteral("connection timed out"));

  // Copy puts exactly the report on the clipboard, twice if asked.
  EXPECT_EQ(textOf(QStringLiteral("copy-route-diagnostic-label")), QStringLiteral("Copy"));
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  for (int i = 0; i < 2; ++i) {
    press(QStringLiteral("copy-route-diagnostic-button"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), diagnostic->property("copyText").toString());
    EXPECT_EQ(textOf(QStringLiteral("copy-route-diagnostic-label")), QStringLiteral("Copied"));
  }
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Vantrel Support Diagnostic\nCode: ")));
  // The build's own version, not the line for an unknown one.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("\nController app: Vantrel ")));
  EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(QStringLiteral("version unavailable")));

  // The mail goes to the configured mailbox; a new message un-copies.
  ASSERT_TRUE(harness_.defaults.setString(kSupportMailAddressKey, "help@example.test"));
  press(QStringLiteral("contact-route-support-button"));
  ASSERT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(opener_->opened[0].rfind("mailto:help@example.test?subject=Vantrel%20support%3A%20", 0), 0u)
      << opener_->opened[0];
  ASSERT_TRUE(harness_.defaults.setString(kSupportMailAddressKey, "a@b?cc=c@d"));
  press(QStringLiteral("contact-route-support-button"));
  EXPECT_EQ(opener_->opened.size(), 1u);
  model().lastMessage.set(std::string("HTTP 404"));
  EXPECT_EQ(textOf(QStringLiteral("copy-route-diagnostic-label")), QStringLiteral("Copy"));

  // A success is one plain line: no code, no fix, no contact button.
  model().lastMessage.set(std::string("Security monitor refreshed"));
  EXPECT_TRUE(card->isVisible());
  EXPECT_TRUE(item(QStringLiteral("session-status-line"))->isVisible());
  EXPECT_EQ(textOf(QStringLiteral("session-status-line-text")), QStringLiteral("Security monitor refreshed"));
  EXPECT_FALSE(item(QStringLiteral("support-diagnostic-code"))->isVisible());
  EXPECT_FALSE(item(QStringLiteral("contact-route-support-button"))->isVisible());
  EXPECT_GT(card->height(), 0);
  model().lastMessage.set(std::string("connection timed out"));
  EXPECT_FALSE(item(QStringLiteral("session-status-line"))->isVisible());
  EXPECT_TRUE(item(QStringLiteral("support-diagnostic-code"))->isVisible());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A host-supplied message must not render markup or fetch an image.
TEST_F(SettingsScreensQmlTest, TheCardShowsTheMessageAsPlainText) {
  ASSERT_TRUE(load(QStringLiteral("Column { RouteSupportDiagnosticCard { width: 440 } } //")));
  const QString markup = QStringLiteral(R"(<b>Mac</b> failed <img src="http://127.0.0.1:9/x.png">)");
  model().lastMessage.set(markup.toStdString());
  QQuickItem* details = item(QStringLiteral("support-diagnostic-details"));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->property("text").toString(), markup);
  EXPECT_EQ(details->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

}  // namespace
}  // namespace vantrel
