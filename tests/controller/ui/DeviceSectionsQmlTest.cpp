// The detail screen's sections on a real model, offscreen: their main
// states by objectName, the buttons a person presses, and the picker's
// typing and upload limit.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <QQuickItem>
#include <QUrl>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "controller/screens/PhoneMediaUploadPresenter.h"
#include "controller/ui/PhoneMediaUploadObject.h"
#include "controller/ui/SecurityMonitorObject.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/SectionView.h"
#include "tests/support/PickedFiles.h"
#include "tests/support/TemporaryFolder.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

Device mac(const std::string& id) {
  Device device;
  device.id = id;
  device.name = "Studio Mac";
  device.platform = "macos";
  return device;
}

DirectInternetMac savedRoute(const std::string& id, DirectAccessRouteKind kind) {
  DirectInternetMac route;
  route.device = mac(id);
  route.baseURLString = "https://studio.tail.ts.net";
  route.tokenSecret = "secret";
  route.routeKind = kind;
  return route;
}

class DeviceSectionsQmlTest : public ::testing::Test, protected SectionView {
 protected:
  DeviceSectionsQmlTest() { attach(h_.make().shared_from_this()); }
  ~DeviceSectionsQmlTest() override { detach(); }

  // One section in the window, for the Mac "mac-1".
  QQuickItem* show(const QString& type, const QString& extra = {}) {
    return SectionView::show(type, QStringLiteral("mac-1"), extra);
  }

  // The Private Mesh section for "mac-1", selected on the local network.
  void showMeshOnTheNetwork() {
    ASSERT_TRUE(show(QStringLiteral("PrivateMeshSetupSection")));
    LocalNetworkMac local;
    local.device = mac("mac-1");
    h_.model().selectedLocalMac.set(local);
    h_.model().selectedDevice.set(local.device);
    ASSERT_TRUE(section_->isVisible());
  }

  ControllerHarness h_;
};

// Each retention menu holds one button per preset, named by its value and
// titled with its text, from the section's list model.
TEST_F(DeviceSectionsQmlTest, TheRetentionMenusOfferEveryPresetByValue) {
  ASSERT_TRUE(show(QStringLiteral("SecurityMonitorSection")));
  struct Menu {
    const char* popup;
    const char* prefix;
    QStringList values;
    QString firstTitle;
  };
  const Menu menus[] = {
      {"security-retention-choices", "security-retention-days-", {"30", "90", "180"}, QStringLiteral("30 days")},
      {"security-event-limit-choices",
       "security-event-limit-",
       {"500", "800", "2000", "5000"},
       QStringLiteral("500 events")},
  };
  for (const Menu& menu : menus) {
    SCOPED_TRACE(menu.popup);
    auto* popup = section_->findChild<QObject*>(QString::fromLatin1(menu.popup));
    ASSERT_TRUE(popup);
    QMetaObject::invokeMethod(popup, "open");
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    QStringList values;
    QString firstTitle;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* from) {
      for (QQuickItem* item : from->childItems()) {
        if (item->objectName().startsWith(QLatin1String(menu.prefix))) {
          values.append(item->objectName().mid(static_cast<qsizetype>(qstrlen(menu.prefix))));
          if (firstTitle.isEmpty()) firstTitle = item->property("title").toString();
        }
        visit(item);
      }
    };
    visit(content);
    EXPECT_EQ(values, menu.values);
    EXPECT_EQ(firstTitle, menu.firstTitle);
    QMetaObject::invokeMethod(popup, "close");
  }
  expectNoWarnings();
}

TEST_F(DeviceSectionsQmlTest, SecurityMonitorShowsTheAuditAndFollowsTheRunningFlag) {
  auto& model = h_.model();
  ASSERT_TRUE(show(QStringLiteral("SecurityMonitorSection")));
  // No audit: 0 blocked, the empty notice, the menus of an unknown retention.
  EXPECT_EQ(text(QStringLiteral("security-block-count")), QStringLiteral("0 blocked"));
  EXPECT_TRUE(visible(QStringLiteral("security-empty-notice")));
  EXPECT_TRUE(visible(QStringLiteral("security-retention-menu")));
  EXPECT_EQ(text(QStringLiteral("security-retention-menu")), QStringLiteral("Retention"));
  EXPECT_EQ(text(QStringLiteral("security-event-limit-menu")), QStringLiteral("Max Events"));
  EXPECT_FALSE(visible(QStringLiteral("security-retention-caption")));
  EXPECT_FALSE(visible(QStringLiteral("security-increase-retention-button")));
  EXPECT_FALSE(visible(QStringLiteral("security-retention-footnote")));

  SecurityAuditResponse audit;
  for (int i = 0; i < 10; ++i) {
    SecurityAuditEvent event;
    event.id = "e" + std::to_string(i);
    event.occurredAt = "2026-03-04T05:06:0" + std::to_string(i % 10) + "Z";
    event.remoteAddress = i == 1 ? "unknown" : "192.0.2." + std::to_string(i);
    event.method = "POST";
    event.path = "/v1/sessions";
    event.outcome = i == 0 ? "<b>rate_limited</b>" : "session_started";
    audit.events.push_back(event);
  }
  audit.blocks.push_back({"198.51.100.4", "2026-03-04T05:00:00Z", std::nullopt, std::nullopt});
  audit.retention = SecurityRetentionPolicy{800, 90};
  model.selectedDevice.set(mac("mac-1"));
  model.security().securityAuditDeviceID.set("mac-1");
  model.security().securityAuditResponse.set(audit);

  EXPECT_EQ(text(QStringLiteral("security-block-count")), QStringLiteral("1 blocked"));
  EXPECT_FALSE(visible(QStringLiteral("security-empty-notice")));
  EXPECT_EQ(items(QStringLiteral("security-block-row")).size(), 1);
  EXPECT_EQ(text(QStringLiteral("security-block-expiry")), QStringLiteral("Blocked forever"));
  const auto rows = items(QStringLiteral("security-event-row"));
  ASSERT_EQ(rows.size(), 8);
  // Host texts stay plain: markup in an outcome is shown, not rendered.
  auto* outcome = itemIn(rows[0], QStringLiteral("security-event-outcome"));
  EXPECT_EQ(outcome->property("text").toString(), QStringLiteral("<b>rate limited</b>"));
  EXPECT_EQ(outcome->property("textFormat").toInt(), Qt::PlainText);
  EXPECT_TRUE(itemIn(rows[0], QStringLiteral("security-block-hour-button"))->isEnabled());
  EXPECT_FALSE(itemIn(rows[1], QStringLiteral("security-block-forever-button"))->isEnabled());
  EXPECT_EQ(itemIn(rows[7], QStringLiteral("security-event-time"))->property("text").toString(),
            QStringLiteral("2026-03-04T05:06:07Z"));
  EXPECT_EQ(text(QStringLiteral("security-retention-menu")), QStringLiteral("90d"));
  EXPECT_EQ(text(QStringLiteral("security-event-limit-menu")), QStringLiteral("800"));
  // The bare values carry their names beside them.
  EXPECT_TRUE(visible(QStringLiteral("security-retention-caption")));
  EXPECT_EQ(text(QStringLiteral("security-retention-caption")), QStringLiteral("Retention"));
  EXPECT_EQ(text(QStringLiteral("security-event-limit-caption")), QStringLiteral("Max Events"));

  // The screen may be watched: the increase buttons and the footnote.
  model.security().systemScreenCaptureActive.set(std::nullopt);
  EXPECT_TRUE(visible(QStringLiteral("security-increase-retention-button")));
  EXPECT_FALSE(visible(QStringLiteral("security-retention-menu")));
  EXPECT_TRUE(visible(QStringLiteral("security-retention-footnote")));

  model.security().isSecurityMonitorRunning.set(true);
  EXPECT_EQ(text(QStringLiteral("security-refresh-button")), QStringLiteral("Refreshing"));
  for (const char* name : {"security-refresh-button", "security-lock-down-button", "security-unblock-button",
                           "security-block-hour-button", "security-retention-row"}) {
    EXPECT_FALSE(enabled(QString::fromLatin1(name))) << name;
  }

  // Only a change of what the section shows reaches the view.
  auto* monitor = section_->findChild<SecurityMonitorObject*>();
  ASSERT_TRUE(monitor);
  int announced = 0;
  QObject::connect(monitor, &DeviceSectionObject::changed, [&] { ++announced; });
  model.sessions().commandCount.set(model.sessions().commandCount() + 1);
  model.security().isSecurityMonitorRunning.set(true);
  EXPECT_EQ(announced, 0);
  model.security().isSecurityMonitorRunning.set(false);
  EXPECT_EQ(announced, 1);
  expectNoWarnings();
}

TEST_F(DeviceSectionsQmlTest, LockDownAsksFirstAndOnlyTheConfirmationStartsIt) {
  auto& model = h_.model();
  ASSERT_TRUE(show(QStringLiteral("SecurityMonitorSection")));
  window_.show();
  auto* confirmation = section_->findChild<QObject*>(QStringLiteral("security-lock-down-confirmation"));
  ASSERT_TRUE(confirmation);
  press(QStringLiteral("security-lock-down-button"));
  EXPECT_TRUE(confirmation->property("visible").toBool());
  press(section_->findChild<QObject*>(QStringLiteral("security-lock-down-cancel-button")));
  EXPECT_FALSE(confirmation->property("visible").toBool());
  h_.runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(model.lastMessage());

  press(QStringLiteral("security-lock-down-button"));
  press(section_->findChild<QObject*>(QStringLiteral("security-lock-down-confirm-button")));
  EXPECT_FALSE(confirmation->property("visible").toBool());
  // No Mac to reach: the model's own failure text says the lock-down ran.
  EXPECT_TRUE(h_.runUntil([&] { return model.lastMessage().has_value(); }));
  expectNoWarnings();
}

TEST_F(DeviceSectionsQmlTest, SavedRouteAccessFollowsTheSelectedRouteAndForgetsIt) {
  auto& model = h_.model();
  ASSERT_TRUE(show(
      QStringLiteral("SavedRouteAccessSection"),
      QStringLiteral(
          "routeKind: \"direct-internet\"; property string asked; onRevokeRequested: (routeId) => asked = routeId")));
  EXPECT_FALSE(section_->isVisible());

  const DirectInternetMac route = savedRoute("mac-1", DirectAccessRouteKind::directInternet);
  model.routes().directInternetMacs.set({route});
  model.selectedDirectMac.set(route);
  EXPECT_TRUE(section_->isVisible());
  // Not on this network: rotate and revoke wait, forget does not.
  EXPECT_FALSE(enabled(QStringLiteral("rotate-route-token-button")));
  EXPECT_FALSE(enabled(QStringLiteral("revoke-route-access-button")));
  EXPECT_EQ(text(QStringLiteral("forget-saved-route-button")), QStringLiteral("Forget Retired Direct Route Route"));

  LocalNetworkMac local;
  local.device = mac("mac-1");
  model.discovery().localNetworkMacs.set({local});
  EXPECT_TRUE(enabled(QStringLiteral("rotate-route-token-button")));
  // The screen confirms; the section only names the route.
  press(QStringLiteral("revoke-route-access-button"));
  EXPECT_EQ(section_->property("asked").toString(), QString::fromStdString(route.id()));

  model.routes().isDirectAccessMutationRunning.set(true);
  EXPECT_EQ(text(QStringLiteral("rotate-route-token-button")), QStringLiteral("Updating Route Token"));
  EXPECT_FALSE(enabled(QStringLiteral("revoke-route-access-button")));
  model.routes().isDirectAccessMutationRunning.set(false);

  press(QStringLiteral("forget-saved-route-button"));
  EXPECT_EQ(model.lastMessage(), std::optional<std::string>("Retired Direct Route route removed from this iPhone."));
  EXPECT_FALSE(section_->isVisible());
  EXPECT_TRUE(model.routes().directInternetMacs().empty());
  expectNoWarnings();
}

TEST_F(DeviceSectionsQmlTest, PrivateMeshShowsWhatIsMissingAndTheFieldWritesTheDraft) {
  auto& model = h_.model();
  ASSERT_TRUE(show(QStringLiteral("PrivateMeshSetupSection")));
  EXPECT_FALSE(section_->isVisible());

  // Reached only through a saved route: save waits for the local network.
  const DirectInternetMac route = savedRoute("mac-1", DirectAccessRouteKind::privateMesh);
  model.selectedDirectMac.set(route);
  EXPECT_TRUE(section_->isVisible());
  EXPECT_FALSE(enabled(QStringLiteral("save-private-mesh-button")));
  EXPECT_FALSE(enabled(QStringLiteral("test-private-mesh-button")));
  EXPECT_TRUE(text(QStringLiteral("private-mesh-save-blocker")).startsWith(QStringLiteral("Connect to this Mac")));

  // This Mac on the network, the draft filled in for it.
  LocalNetworkMac local;
  local.device = mac("mac-1");
  model.selectedLocalMac.set(local);
  model.routes().privateMeshURLDraft.set({"https://studio.tail.ts.net", "mac-1", "https://studio.tail.ts.net"});
  model.routes().directInternetMacs.set({route});
  EXPECT_TRUE(enabled(QStringLiteral("save-private-mesh-button")));
  EXPECT_TRUE(enabled(QStringLiteral("test-private-mesh-button")));
  EXPECT_TRUE(visible(QStringLiteral("private-mesh-url-autofilled-note")));
  EXPECT_FALSE(visible(QStringLiteral("private-mesh-save-blocker")));

  // One typed character drops the note; spaces alone leave nothing to save.
  auto* field = item(QStringLiteral("private-mesh-url-field"));
  field->setProperty("text", QStringLiteral("   "));
  ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
  EXPECT_EQ(model.privateMeshURLString(), "   ");
  EXPECT_FALSE(visible(QStringLiteral("private-mesh-url-autofilled-note")));
  EXPECT_FALSE(enabled(QStringLiteral("save-private-mesh-button")));
  EXPECT_TRUE(text(QStringLiteral("private-mesh-save-blocker")).startsWith(QStringLiteral("No mesh address yet.")));

  // Without a suggested command the guide points at the menu bar item.
  press(QStringLiteral("private-mesh-guide-toggle"));
  EXPECT_TRUE(visible(QStringLiteral("private-mesh-guide")));
  EXPECT_FALSE(visible(QStringLiteral("private-mesh-guide-command")));
  EXPECT_FALSE(visible(QStringLiteral("private-mesh-not-published-warning")));
  expectNoWarnings();
}

// A setup code copied from a QR reader or a message is pasted in: the
// link's address fills the draft, and what the model could not use it says.
TEST_F(DeviceSectionsQmlTest, PrivateMeshTakesAPastedSetupCode) {
  auto& model = h_.model();
  ASSERT_NO_FATAL_FAILURE(showMeshOnTheNetwork());
  struct Paste {
    const char* clipboard;
    const char* told;
    const char* draft;
  };
  const Paste pastes[] = {
      {" vantrel://route?kind=private-mesh&url=https%3A%2F%2Fstudio.tail.ts.net\n",
       "Private Mesh setup code loaded. Save the route while on the same Wi-Fi as the Mac.",
       "https://studio.tail.ts.net"},
      {"hello there", "Setup code not recognized. Use a Vantrel setup QR or an HTTPS Private Mesh URL.",
       "https://studio.tail.ts.net"},
  };
  for (const Paste& paste : pastes) {
    SCOPED_TRACE(paste.clipboard);
    QGuiApplication::clipboard()->setText(QString::fromUtf8(paste.clipboard));
    press(QStringLiteral("paste-setup-code-button"));
    EXPECT_EQ(model.lastMessage(), std::optional<std::string>(paste.told));
    EXPECT_EQ(model.privateMeshURLString(), paste.draft);
    EXPECT_EQ(text(QStringLiteral("private-mesh-url-field")), QString::fromUtf8(paste.draft));
  }
  expectNoWarnings();
}

// The section's buttons wrap inside the card at the window's width instead
// of widening the card past the window's edge.
TEST_F(DeviceSectionsQmlTest, PrivateMeshKeepsItsButtonsInsideTheSection) {
  ASSERT_NO_FATAL_FAILURE(showMeshOnTheNetwork());
  // The field, the buttons and the guide's toggle below them.
  const QStringList buttons = {QStringLiteral("private-mesh-url-field"), QStringLiteral("save-private-mesh-button"),
                               QStringLiteral("test-private-mesh-button"), QStringLiteral("paste-setup-code-button"),
                               QStringLiteral("private-mesh-guide-toggle")};
  // Layouts size themselves when the window polishes them.
  window_.show();
  QQuickItem* last = item(QStringLiteral("paste-setup-code-button"));
  ASSERT_TRUE(last);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (last->width() <= 0 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QCoreApplication::processEvents();
  ASSERT_GT(last->width(), 0);
  for (const QString& name : buttons) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem* button = item(name);
    const QPointF right = button->mapToItem(section_.get(), QPointF(button->width(), 0));
    EXPECT_LE(right.x(), section_->width());
  }
  expectNoWarnings();
}

// The section closes with the device list's account row: its look and name
// follow the saved sign-in, a check shows the spinner without taking the
// row away, and a press asks the screen to open the account.
TEST_F(DeviceSectionsQmlTest, PrivateMeshAccountRowFollowsTheSignInAndAsksTheScreen) {
  auto& model = h_.model();
  ASSERT_TRUE(show(QStringLiteral("PrivateMeshSetupSection"), QStringLiteral("property int asked: 0; "
                                                                             "onOpenAccount: asked += 1")));
  LocalNetworkMac local;
  local.device = mac("mac-1");
  model.selectedLocalMac.set(local);
  ASSERT_TRUE(section_->isVisible());

  EXPECT_TRUE(items(QStringLiteral("private-mesh-account-manage-button")).isEmpty());
  QQuickItem* row = item(QStringLiteral("private-mesh-account-login-button"));
  ASSERT_TRUE(row);
  EXPECT_EQ(itemIn(row, QStringLiteral("account-row-title"))->property("text").toString(), QStringLiteral("Log in"));
  EXPECT_FALSE(itemIn(row, QStringLiteral("account-row-spinner"))->isVisible());
  press(row);
  EXPECT_EQ(section_->property("asked").toInt(), 1);

  model.account().accountHasSavedToken.set(true);
  model.account().accountConnectionState.set(AccountConnectionState::loading());
  EXPECT_TRUE(items(QStringLiteral("private-mesh-account-login-button")).isEmpty());
  row = item(QStringLiteral("private-mesh-account-manage-button"));
  ASSERT_TRUE(row);
  EXPECT_EQ(itemIn(row, QStringLiteral("account-row-title"))->property("text").toString(),
            QStringLiteral("Checking account"));
  EXPECT_TRUE(itemIn(row, QStringLiteral("account-row-spinner"))->isVisible());
  EXPECT_FALSE(itemIn(row, QStringLiteral("account-row-chevron"))->isVisible());
  press(row);
  EXPECT_EQ(section_->property("asked").toInt(), 2);
  expectNoWarnings();
}

TEST_F(DeviceSectionsQmlTest, PhoneMediaUploadRefusesAnItemAboveTheHostsLimitAndListsResults) {
  auto& model = h_.model();
  ASSERT_TRUE(show(QStringLiteral("PhoneMediaUploadSection")));
  // No live session: the picker takes no pick.
  EXPECT_FALSE(enabled(QStringLiteral("phone-media-upload-button")));
  EXPECT_EQ(text(QStringLiteral("phone-media-upload-button")), QStringLiteral("Upload Photos or Videos"));
  EXPECT_FALSE(visible(QStringLiteral("uploaded-phone-media-results")));

  // One byte over the host's limit, sparse: refused before a byte is read.
  TemporaryFolder folder;
  const fs::path large = folder.path() / "holiday.mp4";
  writeFile(folder.path(), "holiday.mp4", 0);
  fs::resize_file(large, static_cast<std::uintmax_t>(kPhoneMediaUploadLimitBytes) + 1);
  auto* media = section_->findChild<PhoneMediaUploadObject*>();
  ASSERT_TRUE(media);
  media->picked({QUrl::fromLocalFile(QString::fromStdString(large.string()))});
  ASSERT_TRUE(h_.runUntil([&] { return media->errorText().size() > 0; }));
  EXPECT_EQ(text(QStringLiteral("phone-media-upload-error")),
            QStringLiteral("Could not read one selected item: The file \u201Choliday.mp4\u201D is larger than the "
                           "upload limit of 2000 MB."));
  EXPECT_EQ(model.sessions().commandCount(), 0);

  std::vector<PhoneMediaUploadResult> results;
  for (int i = 0; i < 5; ++i) {
    results.push_back({"r" + std::to_string(i), "<i>f</i>" + std::to_string(i), "/Users/o/Downloads/f", 1'536'000,
                       i == 0 ? "video/mp4" : "image/png", std::nullopt});
  }
  model.phoneMedia().lastPhoneMediaUploadResults.set(results);
  EXPECT_TRUE(visible(QStringLiteral("uploaded-phone-media-results")));
  const auto rows = items(QStringLiteral("uploaded-phone-media-row"));
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(itemIn(rows[0], QStringLiteral("uploaded-phone-media-size"))->property("text").toString(),
            QStringLiteral("1.5 MB"));
  EXPECT_EQ(itemIn(rows[0], QStringLiteral("uploaded-phone-media-symbol"))->property("symbol"), QStringLiteral("film"));
  EXPECT_EQ(text(QStringLiteral("uploaded-phone-media-more")), QStringLiteral("+ 1 more"));

  model.phoneMedia().isPhoneMediaUploading.set(true);
  EXPECT_EQ(text(QStringLiteral("phone-media-upload-button")), QStringLiteral("Uploading Media..."));
  EXPECT_TRUE(visible(QStringLiteral("phone-media-upload-progress")));
  expectNoWarnings();
}

TEST(PhoneMediaTypingTest, TheSystemDatabaseTypesByContentAndName) {
  offscreenApplication();
  TemporaryFolder folder;
  // A PNG without its extension is still a photo.
  const fs::path png = folder.path() / "IMG_0001";
  {
    std::ofstream out(png, std::ios::binary);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    out.write(reinterpret_cast<const char*>(signature), sizeof signature);
  }
  const struct {
    fs::path file;
    const char* mime;
    PickedMediaKind kind;
  } cases[] = {
      {png, "image/png", PickedMediaKind::image},
      {writeFile(folder.path(), "clip.mp4", 16), "video/mp4", PickedMediaKind::video},
      {writeFile(folder.path(), "clip.mov", 16), "video/quicktime", PickedMediaKind::video},
      {writeFile(folder.path(), "photo.JPG", 16), "image/jpeg", PickedMediaKind::image},
  };
  for (const auto& c : cases) {
    const PickedMediaType type = systemMediaType(c.file);
    EXPECT_EQ(type.mimeType, c.mime) << c.file;
    EXPECT_EQ(type.kind, c.kind) << c.file;
    EXPECT_FALSE(type.preferredExtension.empty()) << c.file;
  }
  // Nothing the database knows: the generic data type.
  EXPECT_EQ(phoneMediaUploadContentType(systemMediaType(writeFile(folder.path(), "blob.zzq", 3))),
            "application/octet-stream");
}

}  // namespace
}  // namespace vantrel::test
