// The agent's controller window with its update banners, rendered offscreen:
// the banner sits above the root view (names, order, rectangles and sampled
// pixels), its button is pressed where it is drawn, and what it opens goes to
// a recording link opener.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ui/UpdateBannersObject.h"
#include "controller/ui/ControllerWindow.h"
#include "controller/ui/SceneDump.h"
#include "controller/ui/ScreenLinkOpener.h"
#include "tests/agent/status/StatusFakes.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/controller/ui/RecordingLinkOpener.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

constexpr const char* kLogPath = "~/.local/state/Vantrel/mac-agent-update.log";

MacAgentManualDeliveryDiscovery offer() {
  return test::availableDiscovery("1.5", "150", "https://updates.vantrel.app/Vantrel.dmg");
}

MacAgentManualDeliveryGate pendingGate() {
  return MacAgentManualDeliveryGate::blocked(MacAgentUpdateOutcomeObservation::pending("tx-7"));
}

// Within a few steps of `expected` in each channel (anti-aliased edges and
// the 96 % fill are not exact).
::testing::AssertionResult colourNear(QColor actual, QColor expected) {
  const int tolerance = 6;
  if (std::abs(actual.red() - expected.red()) <= tolerance &&
      std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.name().toStdString() << " is not near "
                                       << expected.name().toStdString();
}

class UpdateBannersRenderTest : public test::QmlTestFixture {
 protected:
  UpdateBannersRenderTest() {
    previousOpener_ = installLinkOpener(opener_);
    harness_.make();
  }
  ~UpdateBannersRenderTest() override {
    window_.reset();
    banners_.reset();
    harness_.poll();
    installLinkOpener(previousOpener_);
  }

  // The window as the agent composes it, shown at 900 x 640.
  void show() {
    banners_ = std::make_unique<UpdateBannersObject>(
        harness_.main(), UpdateBannersObject::Dependencies{delivery_, state_, texts_, home_, openLinkAddress});
    ControllerWindow::Options options;
    options.updateBanners = banners_.get();
    window_ = std::make_unique<ControllerWindow>(harness_.main(), harness_.shared(), std::move(options));
    window_->view().resize(900, 640);
    window_->view().show();
  }

  ::testing::AssertionResult settlesWhen(const char* what, const std::function<bool()>& done) {
    return test::waitUntil(
        what,
        [&] {
          harness_.poll();
          QCoreApplication::processEvents();
          return done();
        },
        std::chrono::seconds(10));
  }

  std::vector<SceneItem> scene() { return dumpScene(window_->view().contentItem()); }
  static std::optional<SceneItem> named(const std::vector<SceneItem>& items, const QString& name) {
    for (const auto& item : items)
      if (item.name == name) return item;
    return std::nullopt;
  }
  static int indexOf(const std::vector<SceneItem>& items, const QString& name) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].name == name) return int(i);
    return -1;
  }

  // The banner fully in and the root view right under it.
  ::testing::AssertionResult bannerSettled(const QString& identifier) {
    return settlesWhen("the banner in place", [&] {
      const auto items = scene();
      const auto banner = named(items, identifier);
      const auto root = named(items, QStringLiteral("vantrel-root-view"));
      QQuickItem* item = window_->view().contentItem()->findChild<QQuickItem*>(identifier);
      return banner && root && item && item->opacity() == 1.0 && banner->rect.top() == 0 &&
             root->rect.top() == banner->rect.bottom() && banner->rect.height() > 20;
    });
  }

  void click(QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, window_->view().mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window_->view(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window_->view().mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&window_->view(), &release);
  }

  // The structure both banners share: the banner across the top, its button
  // then its text inside it, then the root view filling the rest.
  void expectBannerAboveRootView(const QString& identifier, const QString& button, const QString& buttonText,
                                 const std::string& text) {
    const auto items = scene();
    const auto banner = named(items, identifier);
    const auto pressable = named(items, button);
    const auto beside = named(items, QStringLiteral("mac-agent-update-banner-text"));
    const auto root = named(items, QStringLiteral("vantrel-root-view"));
    ASSERT_TRUE(banner && pressable && beside && root) << sceneText(items);
    EXPECT_LT(indexOf(items, identifier), indexOf(items, button));
    EXPECT_LT(indexOf(items, button), indexOf(items, QStringLiteral("mac-agent-update-banner-text")));
    EXPECT_LT(indexOf(items, QStringLiteral("mac-agent-update-banner-text")),
              indexOf(items, QStringLiteral("vantrel-root-view")));
    EXPECT_EQ(banner->rect, QRectF(0, 0, 900, banner->rect.height()));
    EXPECT_EQ(root->rect, QRectF(0, banner->rect.bottom(), 900, 640 - banner->rect.height()));
    EXPECT_EQ(pressable->text, buttonText);
    EXPECT_EQ(pressable->rect.left(), 10);
    // The row padded 8 above and 7 below, its two parts centred on each other.
    const QRectF row = pressable->rect.united(beside->rect);
    EXPECT_EQ(row.top(), 8);
    EXPECT_EQ(banner->rect.bottom() - row.bottom(), 7);
    EXPECT_NEAR(pressable->rect.center().y(), beside->rect.center().y(), 0.5);
    EXPECT_EQ(beside->text.toStdString(), text);
    EXPECT_EQ(beside->rect.left(), pressable->rect.right() + 10);
    EXPECT_TRUE(banner->rect.contains(beside->rect)) << sceneText(items);
  }

  // The button's fill, the banner's black beside the text and its bottom
  // line, and the root view's own colour below.
  void expectBannerPixels(const QString& button, QColor fill) {
    const auto items = scene();
    const auto pressable = named(items, button);
    const auto root = named(items, QStringLiteral("vantrel-root-view"));
    ASSERT_TRUE(pressable && root);
    const QImage image = window_->view().grabWindow();
    ASSERT_FALSE(image.isNull());
    const QPoint fillPoint(int(pressable->rect.left()) + 4, int(pressable->rect.top()) + 3);
    EXPECT_TRUE(colourNear(image.pixelColor(fillPoint), fill));
    EXPECT_TRUE(colourNear(image.pixelColor(890, 2), QColor(0, 0, 0)));
    // White at 11 % over the black window.
    EXPECT_TRUE(colourNear(image.pixelColor(890, int(root->rect.top()) - 1), QColor(28, 28, 28)));
    EXPECT_FALSE(colourNear(image.pixelColor(890, int(root->rect.top()) + 4), fill));
  }

  test::FakeManualDelivery delivery_;
  MacAgentControllerUpdateRecoveryState state_;
  ManualRecoveryTexts texts_ = manualRecoveryTexts(kLogPath);
  std::string home_ = "/home/tester";
  std::shared_ptr<test::RecordingLinkOpener> opener_ = std::make_shared<test::RecordingLinkOpener>();
  std::shared_ptr<ScreenLinkOpener> previousOpener_;
  test::ControllerHarness harness_;
  std::unique_ptr<UpdateBannersObject> banners_;
  std::unique_ptr<ControllerWindow> window_;
};

TEST_F(UpdateBannersRenderTest, AnOfferShowsAboveTheRootViewAndItsDownloadOpensTheValidatedAddress) {
  delivery_.discoveries.push_back(offer());
  show();
  const QString identifier = QStringLiteral("mac-agent-update-banner");
  ASSERT_TRUE(bannerSettled(identifier)) << sceneText(scene());
  EXPECT_EQ(delivery_.discovers, 1);
  const QString button = QStringLiteral("mac-agent-update-banner-button");
  expectBannerAboveRootView(identifier, button, QStringLiteral("Download 1.5"),
                            "Build 150 is available for manual installation");
  expectBannerPixels(button, QColor::fromRgbF(0.05f, 0.46f, 0.26f));

  // Pressed where it is drawn: the gate is asked again, the address opened,
  // and the alert explains the manual install.
  click(named(scene(), button)->rect.center());
  ASSERT_TRUE(settlesWhen("the alert", [&] { return banners_->alertPresented(); }));
  EXPECT_EQ(delivery_.gateReads, 1);
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"https://updates.vantrel.app/Vantrel.dmg"});
  EXPECT_EQ(banners_->alertMessage(), QStringLiteral("Finish the manual update."));
  EXPECT_EQ(banners_->alertInformativeText().toStdString(), texts_.downloadInstructions);
  ASSERT_TRUE(settlesWhen("the alert drawn", [&] {
    const auto items = scene();
    const auto title = named(items, QStringLiteral("mac-agent-update-alert-title"));
    const auto alert = named(items, QStringLiteral("mac-agent-update-alert-text"));
    return title && title->text == QStringLiteral("Finish the manual update.") && alert &&
           alert->text.toStdString() == texts_.downloadInstructions;
  })) << sceneText(scene());

  const auto ok = named(scene(), QStringLiteral("mac-agent-update-alert-ok-button"));
  ASSERT_TRUE(ok) << sceneText(scene());
  click(ok->rect.center());
  ASSERT_TRUE(settlesWhen("the alert dismissed", [&] {
    return !banners_->alertPresented() && !named(scene(), QStringLiteral("mac-agent-update-alert-text"));
  }));
  // The offer stays for another try.
  EXPECT_TRUE(named(scene(), identifier));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A desktop with nothing to open the address with: the banner says so beside
// its button, and no alert claims the download started.
TEST_F(UpdateBannersRenderTest, ADownloadTheDesktopCouldNotOpenIsToldInTheBanner) {
  opener_->opens = false;
  delivery_.discoveries.push_back(offer());
  show();
  ASSERT_TRUE(bannerSettled(QStringLiteral("mac-agent-update-banner")));
  click(named(scene(), QStringLiteral("mac-agent-update-banner-button"))->rect.center());
  ASSERT_TRUE(settlesWhen("the failure told", [&] {
    const auto text = named(scene(), QStringLiteral("mac-agent-update-banner-text"));
    return text && text->text == QStringLiteral("Could not open the Mac Agent download.");
  })) << sceneText(scene());
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"https://updates.vantrel.app/Vantrel.dmg"});
  EXPECT_FALSE(banners_->alertPresented());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// Each showing of the content runs its own quiet check; a window put away
// and shown again finds a release published meanwhile.
TEST_F(UpdateBannersRenderTest, ShowingTheContentAgainChecksAgain) {
  show();
  ASSERT_TRUE(settlesWhen("the first check", [&] { return delivery_.discovers == 1; }));
  EXPECT_EQ(banners_->kind(), QStringLiteral("none"));
  window_->view().hide();
  delivery_.discoveries.push_back(offer());
  window_->view().show();
  ASSERT_TRUE(bannerSettled(QStringLiteral("mac-agent-update-banner"))) << sceneText(scene());
  EXPECT_EQ(delivery_.discovers, 2);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(UpdateBannersRenderTest, ABlockingGateShowsTheRecoveryBannerWhichOpensTheUpdateLog) {
  ASSERT_TRUE(state_.publishBlockedRecoveryGate(pendingGate()));
  delivery_.discoveries.push_back(offer());
  show();
  const QString identifier = QStringLiteral("mac-agent-update-recovery-banner");
  ASSERT_TRUE(bannerSettled(identifier)) << sceneText(scene());
  // While a gate blocks delivery the check asks nothing.
  EXPECT_EQ(delivery_.discovers, 0);
  const QString button = QStringLiteral("mac-agent-update-recovery-log-button");
  expectBannerAboveRootView(identifier, button, QStringLiteral("Open Update Recovery Log"),
                            gateMessage(pendingGate(), texts_));
  expectBannerPixels(button, QColor::fromRgbF(0.58f, 0.27f, 0.04f));

  click(named(scene(), button)->rect.center());
  ASSERT_TRUE(settlesWhen("the log opened", [&] { return !opener_->opened.empty(); }));
  EXPECT_EQ(opener_->opened, std::vector<std::string>{"file:///home/tester/.local/state/Vantrel/mac-agent-update.log"});
  EXPECT_FALSE(banners_->alertPresented());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The address the desktop is handed must survive its strict parse: a home
// with a space, "#" or "%" is still a path, not a fragment or an escape.
TEST_F(UpdateBannersRenderTest, TheRecoveryLogOpensFromAHomeWithASpaceHashAndPercent) {
  home_ = "/home/ada lovelace#1%20";
  ASSERT_TRUE(state_.publishBlockedRecoveryGate(pendingGate()));
  show();
  const QString button = QStringLiteral("mac-agent-update-recovery-log-button");
  ASSERT_TRUE(bannerSettled(QStringLiteral("mac-agent-update-recovery-banner"))) << sceneText(scene());
  click(named(scene(), button)->rect.center());
  ASSERT_TRUE(settlesWhen("the log opened", [&] { return !opener_->opened.empty(); }));
  ASSERT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(QUrl(QString::fromStdString(opener_->opened[0])).toLocalFile().toStdString(),
            home_ + "/.local/state/Vantrel/mac-agent-update.log");
  EXPECT_FALSE(banners_->alertPresented());
}

// The gate turned to blocked between the offer and the press: the alert
// comes first, and only once it is dismissed does the recovery banner take
// the update banner's place.
TEST_F(UpdateBannersRenderTest, ADownloadFoundBlockedSwapsInTheRecoveryBannerAfterTheAlert) {
  delivery_.discoveries.push_back(offer());
  show();
  ASSERT_TRUE(bannerSettled(QStringLiteral("mac-agent-update-banner")));
  delivery_.gate = pendingGate();
  click(named(scene(), QStringLiteral("mac-agent-update-banner-button"))->rect.center());
  ASSERT_TRUE(settlesWhen("the alert", [&] { return banners_->alertPresented(); }));
  EXPECT_EQ(banners_->alertMessage(), QStringLiteral("Finish update recovery before downloading."));
  EXPECT_EQ(banners_->alertInformativeText().toStdString(), gateMessage(pendingGate(), texts_));
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_EQ(banners_->kind(), QStringLiteral("update"));

  banners_->dismissAlert();
  ASSERT_TRUE(bannerSettled(QStringLiteral("mac-agent-update-recovery-banner"))) << sceneText(scene());
  EXPECT_FALSE(named(scene(), QStringLiteral("mac-agent-update-banner")));
  EXPECT_EQ(state_.blockedRecoveryGate(), pendingGate());
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

}  // namespace
}  // namespace vantrel
