// The full-screen remote screen drawn offscreen over a model holding a
// recorded fallback frame: the toolbar acts, the switcher panel pauses the
// window's input, the close ends the session once, and the picture sits at
// the rectangle the screen's geometry gives.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <memory>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/RemoteScreenFullScreen.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/RemoteScreenFullScreenObject.h"
#include "controller/ui/RemoteScreenGestureObject.h"
#include "controller/ui/SceneDump.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/support/WaitUntil.h"

namespace vantrel {
namespace {

// The frame's colour: a JPEG of one colour decodes close to it.
const QColor kFrameColour(200, 40, 90);

Bytes recordedFrameJPEG(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kFrameColour);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return Bytes(encoded.begin(), encoded.end());
}

bool closeTo(QRgb pixel, const QColor& colour) {
  return std::abs(qRed(pixel) - colour.red()) < 16 && std::abs(qGreen(pixel) - colour.green()) < 16 &&
         std::abs(qBlue(pixel) - colour.blue()) < 16;
}

class RemoteScreenFullScreenQmlTest : public test::QmlTestFixture {
 protected:
  RemoteScreenFullScreenQmlTest() {
    harness_.make();
    auto& model = harness_.model();
    ScreenFrame frame;
    frame.id = "recorded";
    frame.width = frame.displayWidth = 1920;
    frame.height = frame.displayHeight = 1080;
    model.preview().latestScreenFrame.set(frame);
    model.preview().latestScreenFrameData.set(recordedFrameJPEG(1920, 1080));
    appModel_ = std::make_unique<AppModelObject>(harness_.shared());
    window_ = create(
        "import QtQml\nQtObject { property bool liveControl: true; property string waitingText; property string "
        "sessionEndText }");
    suspension_ = ControllerNotificationCenter::shared().observe(
        inputCaptureSuspensionChangedName(),
        [this](const JSONObject& info) { suspensions_.push_back(notificationFlag(info, "suspended")); });
  }
  ~RemoteScreenFullScreenQmlTest() override {
    harness_.model().macNativeControllerInputHandler = nullptr;
    view_.reset();
    suspension_.cancel();
    harness_.poll();
  }

  void show(int width, int height) {
    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->rootContext()->setContextProperty(QStringLiteral("appModel"), appModel_.get());
    view_->rootContext()->setContextProperty(QStringLiteral("controllerWindow"), window_.get());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    // Shown under the root view's cover.
    view_->setInitialProperties({{QStringLiteral("presented"), true}});
    view_->setSource(QUrl(test::kControllerQmlFolder + QStringLiteral("ControllerWindow.qml")));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->resize(width, height);
    view_->show();
    ASSERT_TRUE(test::waitUntil(
        "the view laid out at its size",
        [&] {
          QCoreApplication::processEvents();
          return view_->isExposed() && view_->rootObject()->width() == width && view_->rootObject()->height() == height;
        },
        std::chrono::seconds(5)));
    remote_ = qobject_cast<RemoteScreenFullScreenObject*>(view_->rootObject()->property("remote").value<QObject*>());
    ASSERT_TRUE(remote_);
  }
  // The root view's cover flag, which alone shows and takes away the screen.
  void presentCover(bool presented) { view_->rootObject()->setProperty("presented", presented); }
  // Through the item tree: an open menu's rows sit in the window's overlay.
  QQuickItem* item(const char* name, QQuickItem* under = nullptr) {
    if (!under) under = view_->contentItem();
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == QLatin1String(name)) return child;
      if (QQuickItem* found = item(name, child)) return found;
    }
    return nullptr;
  }
  void press(const char* name) {
    QQuickItem* button = item(name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "pressed"));
    QCoreApplication::processEvents();
  }
  // Animations (the banner's fade) end.
  ::testing::AssertionResult settled(const char* name, double opacity) {
    return test::waitUntil(
        name,
        [&] {
          QCoreApplication::processEvents();
          QQuickItem* it = item(name);
          return it && it->opacity() == opacity;
        },
        std::chrono::seconds(5));
  }

  // A mouse press, move (the left button held) or release at `at`.
  void mouse(QEvent::Type type, QPointF at) {
    test::sendLeftMouse(*view_, type, at);
    harness_.poll();
  }
  // The kinds of the pointer commands the screen hands the window's bridge.
  void recordPointerCommands() {
    harness_.model().macNativeControllerInputHandler = [this](const HostCommand& command) {
      sent_.emplace_back(commandType(command));
      return true;
    };
  }
  // The picture drawn where the screen puts it, once a zoom step's
  // animation has run.
  ::testing::AssertionResult pictureSettled() {
    return test::waitUntil(
        "the picture at the screen's rectangle",
        [&] {
          QCoreApplication::processEvents();
          QQuickItem* surface = item("mac-desktop-screen-surface");
          const QRectF target = remote_->videoRect();
          // In the window's coordinates: the surface sits in the area below
          // the toolbar.
          const QPointF at = surface ? surface->mapToScene(QPointF(0, 0)) : QPointF();
          return surface && qFuzzyCompare(1 + at.x(), 1 + target.x()) && qFuzzyCompare(1 + at.y(), 1 + target.y()) &&
                 surface->width() == target.width() && surface->height() == target.height();
        },
        std::chrono::seconds(5));
  }

  test::ControllerHarness harness_;
  std::vector<std::string> sent_;
  std::unique_ptr<AppModelObject> appModel_;
  std::unique_ptr<QObject> window_;
  std::unique_ptr<QQuickView> view_;
  RemoteScreenFullScreenObject* remote_ = nullptr;
  ControllerNotificationCenter::Observation suspension_;
  std::vector<bool> suspensions_;
};

// A session that is over says so in place of the picture and of waiting.
TEST_F(RemoteScreenFullScreenQmlTest, AnEndedSessionIsToldInsteadOfWaiting) {
  harness_.model().preview().latestScreenFrame.set(std::nullopt);
  harness_.model().preview().latestScreenFrameData.set(std::nullopt);
  show(1280, 800);
  EXPECT_TRUE(item("waiting-indication")->isVisible());
  EXPECT_FALSE(item("session-ended-indication")->isVisible());
  window_->setProperty("sessionEndText", QStringLiteral("Session disconnected"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(item("waiting-indication")->isVisible());
  ASSERT_TRUE(item("session-ended-indication")->isVisible());
  EXPECT_EQ(item("session-ended-text")->property("text").toString(), QStringLiteral("Session disconnected"));
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

TEST_F(RemoteScreenFullScreenQmlTest, ToolbarActsAndTheCloseEndsTheSessionOnce) {
  show(1366, 768);
  int closes = 0;
  QObject::connect(remote_, &RemoteScreenFullScreenObject::closeRequested, [&] { ++closes; });
  EXPECT_EQ(remote_->topHintText(), QStringLiteral("Desktop control active"));

  // The buttons the toolbar shows, with the display mode's while fallback frames show.
  for (const char* name :
       {"close-remote-screen-button", "mac-desktop-switcher-button", "mac-desktop-copy-selection-button",
        "mac-desktop-paste-clipboard-button", "display-mode-button", "pointer-mode-button", "click-mode-button",
        "Zoom Out", "Zoom In", "Scroll Up", "Scroll Down", "quality-menu", "transport-menu"})
    EXPECT_TRUE(item(name)) << name;
  EXPECT_EQ(item("mac-desktop-paste-clipboard-button")->property("label").toString(),
            QStringLiteral("Controller Clipboard"));
  EXPECT_EQ(item("session-title")->property("text").toString(), QStringLiteral("Remote Mac \u00b7 1920x1080"));

  press("Zoom In");
  press("Zoom In");
  EXPECT_DOUBLE_EQ(remote_->zoomScale(), 1.5625);
  EXPECT_EQ(remote_->topHintText(), QStringLiteral("Zoom 156%"));
  const QVariant centre = remote_->normalizedPoint(683, 384);
  ASSERT_TRUE(centre.canConvert<QVariantMap>());
  EXPECT_NEAR(centre.toMap().value(QStringLiteral("x")).toDouble(), 0.5, 1e-3);
  EXPECT_TRUE(remote_->normalizedPoint(683, 10000).isNull());
  press("Zoom Out");
  press("Zoom Out");
  EXPECT_DOUBLE_EQ(remote_->zoomScale(), 1.0);

  // A host's device name is data, never markup.
  EXPECT_EQ(item("session-title")->property("textFormat").toInt(), 0 /* Text.PlainText */);

  // Menus: the chosen quality reaches the model.
  press("quality-menu");
  QQuickItem* lowData = nullptr;
  ASSERT_TRUE(test::waitUntil(
      "the quality menu",
      [&] {
        QCoreApplication::processEvents();
        return (lowData = item("choice-360p")) != nullptr;
      },
      std::chrono::seconds(5)));
  ASSERT_TRUE(QMetaObject::invokeMethod(lowData, "clicked"));
  EXPECT_EQ(remote_->topHintText(), QStringLiteral("Quality 360p"));
  harness_.poll();
  EXPECT_EQ(harness_.model().stream().videoQuality.peek(), VideoQuality::p360);

  press("pointer-mode-button");
  EXPECT_EQ(harness_.model().pointerMode.peek(), PointerMode::trackpad);
  EXPECT_EQ(item("pointer-mode-button")->property("label").toString(), QStringLiteral("Trackpad"));

  // The switcher panel pauses the window's own input while it is open.
  press("mac-desktop-switcher-button");
  EXPECT_TRUE(remote_->switcherVisible());
  EXPECT_TRUE(settled("window-switcher-panel", 1));
  EXPECT_TRUE(view_->rootObject()->findChild<QObject*>(QStringLiteral("launcher-switcher")));
  press("mac-desktop-switcher-button");
  EXPECT_FALSE(remote_->switcherVisible());
  EXPECT_EQ(suspensions_, (std::vector<bool>{true, false}));

  press("close-remote-screen-button");
  EXPECT_EQ(closes, 1);
  // The cover goes: the screen disappears without a second close.
  presentCover(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(closes, 1);
  // A new presentation taken down by other means still ends its session.
  presentCover(true);
  presentCover(false);
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A workspace over the window posts the same presentation notice as the
// cover, so the window's live control comes and goes with it: the screen
// under the cover neither appears again nor closes (ending the session) for
// it, only for its own cover.
TEST_F(RemoteScreenFullScreenQmlTest, TheWindowsLiveControlNeitherShowsNorClosesTheScreen) {
  show(1366, 768);
  int closes = 0;
  QObject::connect(remote_, &RemoteScreenFullScreenObject::closeRequested, [&] { ++closes; });
  for (bool live : {false, true, false}) {
    window_->setProperty("liveControl", live);
    QCoreApplication::processEvents();
    EXPECT_TRUE(remote_->presented()) << live;
  }
  EXPECT_EQ(closes, 0);
  presentCover(false);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A tap sends the host point the screen maps under it, wherever the picture
// sits: beside the margins of a square window and zoomed past its edges.
TEST_F(RemoteScreenFullScreenQmlTest, ATapSendsThePointTheScreenMapsUnderIt) {
  std::vector<JSONObject> sent;
  harness_.model().macNativeControllerInputHandler = [&](const HostCommand& command) {
    if (commandType(command) == "pointer_click") sent.push_back(encodeCommand(command));
    return true;
  };
  show(1000, 1000);
  auto tapAt = [&](QPointF at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QMouseEvent event(type, at, at, view_->mapToGlobal(at.toPoint()), Qt::LeftButton, held, Qt::NoModifier);
      QGuiApplication::sendEvent(view_.get(), &event);
      harness_.poll();
    }
  };
  for (int zoomIns : {0, 2}) {
    for (int turn = 0; turn < zoomIns; ++turn) press("Zoom In");
    const QPointF at(300, 420);
    const QVariantMap expected = remote_->normalizedPoint(at.x(), at.y()).toMap();
    ASSERT_FALSE(expected.isEmpty()) << zoomIns;
    sent.clear();
    tapAt(at);
    ASSERT_EQ(sent.size(), 1u) << zoomIns;
    EXPECT_NEAR(*sent[0].at("normalizedX").asNumber(), expected.value(QStringLiteral("x")).toDouble(), 1e-6) << zoomIns;
    EXPECT_NEAR(*sent[0].at("normalizedY").asNumber(), expected.value(QStringLiteral("y")).toDouble(), 1e-6) << zoomIns;
  }
  harness_.model().macNativeControllerInputHandler = nullptr;
}

// The picture moves under a still gesture layer: a one-finger drag of a
// zoomed picture is measured against the window, so the picture follows the
// finger one to one and a drag never ends as a tap that clicks the host.
TEST_F(RemoteScreenFullScreenQmlTest, AZoomedDragMovesThePictureWithTheFingerAndClicksNothing) {
  recordPointerCommands();
  show(1366, 768);
  press("Zoom In");
  press("Zoom In");
  ASSERT_TRUE(pictureSettled());
  QQuickItem* layer = item("gesture-layer");
  ASSERT_TRUE(layer);
  EXPECT_EQ(QRectF(layer->position(), layer->size()), QRectF(0, 0, 1366, 768));

  const QPointF at(683, 384);
  for (double distance : {12.0, 16.0}) {
    SCOPED_TRACE(distance);
    const QRectF start = remote_->videoRect();
    mouse(QEvent::MouseButtonPress, at);
    // A finger's small steps, past the 10 points that give up a hold.
    for (double step = 3; step < distance; step += 3) mouse(QEvent::MouseMove, at + QPointF(step, step / 3));
    mouse(QEvent::MouseMove, at + QPointF(distance, distance / 3));
    EXPECT_NEAR(remote_->videoRect().x() - start.x(), distance, 1e-9);
    EXPECT_NEAR(remote_->videoRect().y() - start.y(), distance / 3, 1e-9);
    mouse(QEvent::MouseButtonRelease, at + QPointF(distance, distance / 3));
    // The pan stays where the finger left it, without a snap back.
    EXPECT_NEAR(remote_->videoRect().x() - start.x(), distance, 1e-9);
    EXPECT_DOUBLE_EQ(remote_->screen()->committedZoomOffset().width, remote_->screen()->zoomOffset().width);
    EXPECT_TRUE(sent_.empty()) << sent_.front();
  }
  // Pans are drawn at once, zoom steps eased.
  EXPECT_FALSE(remote_->zoomAnimated());
  const double before = item("mac-desktop-screen-surface")->width();
  press("Zoom In");
  // Eased from where it was (whether a frame in between is drawn is the
  // machine's speed, so only the easing being on is checked).
  EXPECT_TRUE(remote_->zoomAnimated());
  EXPECT_GE(item("mac-desktop-screen-surface")->width(), before);
  EXPECT_TRUE(pictureSettled());
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// In trackpad mode the whole surface is the trackpad: touches on the black
// margins beside the picture move and click the host's pointer.
TEST_F(RemoteScreenFullScreenQmlTest, TrackpadTouchesOnTheMarginsMoveAndClickTheHost) {
  recordPointerCommands();
  show(1000, 1000);
  harness_.model().pointerMode.set(PointerMode::trackpad);
  const QPointF margin(500, 150);  // the picture starts at y 218.75
  ASSERT_TRUE(remote_->normalizedPoint(margin.x(), margin.y()).isNull());
  mouse(QEvent::MouseButtonPress, margin);
  mouse(QEvent::MouseButtonRelease, margin);
  EXPECT_EQ(sent_, (std::vector<std::string>{"pointer_click"}));
  sent_.clear();
  mouse(QEvent::MouseButtonPress, margin);
  for (int step = 1; step <= 4; ++step) mouse(QEvent::MouseMove, margin + QPointF(6 * step, 0));
  mouse(QEvent::MouseButtonRelease, margin + QPointF(24, 0));
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.front(), "pointer_move");
  EXPECT_EQ(std::count(sent_.begin(), sent_.end(), "pointer_click"), 0);
}

// The toolbar's band is not the trackpad: a tap or a hold between its
// buttons, beside it or on the hint banner reaches no host; just below the
// band the same tap clicks.
TEST_F(RemoteScreenFullScreenQmlTest, TrackpadPressesInTheToolbarBandReachNoHost) {
  recordPointerCommands();
  show(1366, 768);
  harness_.model().pointerMode.set(PointerMode::trackpad);
  ASSERT_TRUE(settled("full-screen-top-hint", 1));
  const QQuickItem* hint = item("full-screen-top-hint");
  const QPointF onHint = hint->mapToScene(QPointF(hint->width() / 2, hint->height() / 2));
  const double band = remote_->pictureTop();
  struct Press {
    const char* where;
    QPointF at;
    bool reachesHost;
  };
  // The banner first: it goes after its while.
  for (const Press& press :
       {Press{"on the hint banner", onHint, false}, Press{"beside the toolbar", {5, band / 2}, false},
        Press{"between the toolbar's edge and Close", {18, band / 2}, false},
        Press{"just below the band", {683, band + 4}, true}}) {
    SCOPED_TRACE(press.where);
    sent_.clear();
    mouse(QEvent::MouseButtonPress, press.at);
    mouse(QEvent::MouseButtonRelease, press.at);
    EXPECT_EQ(!sent_.empty(), press.reachesHost) << (sent_.empty() ? "" : sent_.front());
    sent_.clear();
    mouse(QEvent::MouseButtonPress, press.at);
    harness_.advance(std::chrono::seconds(2));
    mouse(QEvent::MouseButtonRelease, press.at);
    EXPECT_EQ(!sent_.empty(), press.reachesHost) << (sent_.empty() ? "" : sent_.front());
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// The screen going (the cover taken away) lets go of a held button and
// stops a hold's timer, and a touch still down then ends as nothing; the
// next presentation's gamepad is a new one to the host.
TEST_F(RemoteScreenFullScreenQmlTest, TheScreenGoingLetsGoOfWhatTheGesturesHold) {
  recordPointerCommands();
  show(1366, 768);
  auto* gestures = view_->rootObject()->findChild<RemoteScreenGestureObject*>(QStringLiteral("remoteScreenGestures"));
  ASSERT_TRUE(gestures);
  const QString firstGamepad = gestures->gamepadSourceId();
  EXPECT_FALSE(firstGamepad.isEmpty());

  {
    SCOPED_TRACE("a mouse drag under way");
    harness_.model().clickMode.set(ClickMode::drag);
    mouse(QEvent::MouseButtonPress, {400, 300});
    mouse(QEvent::MouseMove, {430, 310});
    ASSERT_EQ(sent_.front(), "pointer_button_down");
    sent_.clear();
    presentCover(false);
    harness_.poll();
    EXPECT_EQ(sent_, (std::vector<std::string>{"pointer_button_up"}));
    mouse(QEvent::MouseButtonRelease, {430, 310});
    EXPECT_EQ(sent_, (std::vector<std::string>{"pointer_button_up"}));
  }
  {
    SCOPED_TRACE("a hold waiting for its time");
    sent_.clear();
    harness_.model().clickMode.set(ClickMode::click);
    presentCover(true);
    const QString secondGamepad = gestures->gamepadSourceId();
    EXPECT_NE(secondGamepad.toStdString(), firstGamepad.toStdString());
    EXPECT_FALSE(secondGamepad.isEmpty());
    EXPECT_EQ(gestures->gamepadSequence(), 0);
    mouse(QEvent::MouseButtonPress, {500, 400});
    harness_.advance(std::chrono::milliseconds(200));
    presentCover(false);
    harness_.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(remote_->topHintText().toStdString(), "");
    mouse(QEvent::MouseButtonRelease, {500, 400});
    EXPECT_TRUE(sent_.empty()) << sent_.front();
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

// A tap that opens keyboard entry (its stored setting on) tells the screen:
// the quality menu and the window switcher close, and the capture resumes.
TEST_F(RemoteScreenFullScreenQmlTest, OpeningKeyboardEntryClosesTheMenusAndTheSwitcher) {
  recordPointerCommands();
  show(1366, 768);
  press("quality-menu");
  ASSERT_TRUE(test::waitUntil(
      "the quality menu",
      [&] {
        QCoreApplication::processEvents();
        return item("choice-360p") != nullptr;
      },
      std::chrono::seconds(5)));
  remote_->toggleSwitcher();
  ASSERT_TRUE(remote_->switcherVisible());
  ASSERT_TRUE(harness_.model().standardDefaults().setBool(fullScreenSettings::kKeyboardAutoOpenEnabled, true));

  // The tap as the layer reports it: a menu or the panel over the picture
  // would take a real press first.
  auto* gestures = view_->rootObject()->findChild<QObject*>(QStringLiteral("remoteScreenGestures"));
  ASSERT_TRUE(gestures);
  const QVariant point = QVariantMap{{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}};
  for (const char* method : {"dragChanged", "dragEnded"}) {
    ASSERT_TRUE(QMetaObject::invokeMethod(gestures, method, Q_ARG(qreal, 683), Q_ARG(qreal, 384), Q_ARG(qreal, 683),
                                          Q_ARG(qreal, 384), Q_ARG(QVariant, point), Q_ARG(QVariant, point),
                                          Q_ARG(qreal, 1)));
  }
  harness_.poll();
  EXPECT_EQ(sent_, (std::vector<std::string>{"pointer_click"}));
  EXPECT_TRUE(remote_->screen()->keyboardEntryVisible());
  EXPECT_EQ(remote_->screen()->effectiveControlsMode(), FullScreenControlsMode::minimal);
  EXPECT_FALSE(remote_->switcherVisible());
  EXPECT_EQ(suspensions_, (std::vector<bool>{true, false}));
  EXPECT_TRUE(test::waitUntil(
      "the quality menu closed",
      [&] {
        QCoreApplication::processEvents();
        QQuickItem* choice = item("choice-360p");
        return !choice || !choice->isVisible();
      },
      std::chrono::seconds(5)));
}

struct RenderCase {
  const char* name;
  int width;
  int height;
  bool fill;
  FullScreenControlsMode controls;
  QRectF expected;  // worked by hand from the fit and fill rules
};

// The picture is laid out below the toolbar's 62-point band.
const RenderCase kRenders[] = {
    // The wide window nearly matches, but filling would cut the host's top
    // off under the band: fitted, within the margins when the controls show.
    {"WideFitAll", 1366, 768, false, FullScreenControlsMode::all, QRectF(60, 62 + (706 - 700.875) / 2, 1246, 700.875)},
    {"WideFitMinimal", 1366, 768, false, FullScreenControlsMode::minimal,
     QRectF((1366 - 706.0 * 16 / 9) / 2, 62, 706.0 * 16 / 9, 706)},
    {"WideFillAll", 1366, 768, true, FullScreenControlsMode::all, QRectF(0, 62 + (706 - 768.375) / 2, 1366, 768.375)},
    {"WideFillMinimal", 1366, 768, true, FullScreenControlsMode::minimal,
     QRectF(0, 62 + (706 - 768.375) / 2, 1366, 768.375)},
    {"SquareFitAll", 1000, 1000, false, FullScreenControlsMode::all, QRectF(60, 62 + (938 - 495) / 2.0, 880, 495)},
    {"SquareFitMinimal", 1000, 1000, false, FullScreenControlsMode::minimal,
     QRectF(0, 62 + (938 - 562.5) / 2, 1000, 562.5)},
    {"SquareFillAll", 1000, 1000, true, FullScreenControlsMode::all,
     QRectF(500 - 938.0 * 8 / 9, 62, 938.0 * 16 / 9, 938)},
    {"SquareFillMinimal", 1000, 1000, true, FullScreenControlsMode::minimal,
     QRectF(500 - 938.0 * 8 / 9, 62, 938.0 * 16 / 9, 938)},
    // The live-control window's smallest size on a 1280 x 800 screen: a near
    // match that spills over the sides fills, the top stays in sight.
    {"SmallestWindowFit", 742, 496, false, FullScreenControlsMode::all,
     QRectF(371 - 434.0 * 8 / 9, 62, 434.0 * 16 / 9, 434)},
    {"SmallestWindowFill", 742, 496, true, FullScreenControlsMode::minimal,
     QRectF(371 - 434.0 * 8 / 9, 62, 434.0 * 16 / 9, 434)},
};

class FullScreenRenderTest : public RemoteScreenFullScreenQmlTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(FullScreenRenderTest, DrawsTheFrameAtThePresentersRectangle) {
  const auto& c = GetParam();
  show(c.width, c.height);
  remote_->screen()->setKeyboardControls(c.controls == FullScreenControlsMode::all, false, c.controls);
  if (c.fill) remote_->toggleDisplayMode();
  ASSERT_TRUE(settled("full-screen-top-hint", 1));
  ASSERT_TRUE(test::decodedFrameLanded(harness_, *appModel_));
  QCoreApplication::processEvents();

  const auto presenter = remote_->screen()->videoRect();
  ASSERT_TRUE(presenter);
  const QImage image = view_->grabWindow();
  const auto scene = dumpScene(view_->rootObject());
  auto find = [&](const QString& name) -> const SceneItem* {
    for (const auto& entry : scene) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  };
  const SceneItem* surface = find(QStringLiteral("mac-desktop-screen-surface"));
  ASSERT_TRUE(surface) << sceneText(scene);
  EXPECT_NEAR(surface->rect.x(), presenter->x, 0.01);
  EXPECT_NEAR(surface->rect.y(), presenter->y, 0.01);
  EXPECT_NEAR(surface->rect.width(), presenter->width, 0.01);
  EXPECT_NEAR(surface->rect.height(), presenter->height, 0.01);
  EXPECT_NEAR(surface->rect.x(), c.expected.x(), 0.01);
  EXPECT_NEAR(surface->rect.y(), c.expected.y(), 0.01);
  EXPECT_NEAR(surface->rect.width(), c.expected.width(), 0.01);
  EXPECT_NEAR(surface->rect.height(), c.expected.height(), 0.01);
  const SceneItem* hint = find(QStringLiteral("full-screen-top-hint"));
  const SceneItem* toolbar = find(QStringLiteral("sessionToolbar"));
  ASSERT_TRUE(hint) << sceneText(scene);
  ASSERT_TRUE(toolbar) << sceneText(scene);
  EXPECT_TRUE(find(QStringLiteral("close-remote-screen-button"))) << sceneText(scene);
  EXPECT_FALSE(find(QStringLiteral("waiting-indication"))) << sceneText(scene);

  // Neither the toolbar nor the hint covers the picture's top, and the hint
  // covers none of the toolbar's buttons.
  const double pictureTop = remote_->property("pictureTop").toDouble();
  EXPECT_LE(toolbar->rect.bottom(), pictureTop) << sceneText(scene);
  EXPECT_LE(hint->rect.bottom(), pictureTop) << sceneText(scene);
  for (const char* button : {"close-remote-screen-button", "mac-desktop-switcher-button", "quality-menu",
                             "transport-menu", "Zoom In", "Zoom Out", "Scroll Up"}) {
    const SceneItem* shown = find(QString::fromLatin1(button));
    ASSERT_TRUE(shown) << button << "\n" << sceneText(scene);
    EXPECT_FALSE(hint->rect.intersects(shown->rect)) << button << "\n" << sceneText(scene);
  }
  EXPECT_GT(hint->rect.width(), 0) << sceneText(scene);

  // The frame's colour inside the picture, below the toolbar; black beside it.
  const QRect visible = surface->rect.toAlignedRect().intersected(image.rect()).adjusted(2, 2, -2, -2);
  const QPoint inside(visible.center().x(), std::max(visible.center().y(), 120));
  EXPECT_TRUE(closeTo(image.pixel(inside), kFrameColour)) << std::hex << image.pixel(inside);
  if (surface->rect.top() > 100) {
    EXPECT_EQ(image.pixel(c.width / 2, int(surface->rect.top()) - 4) & 0xffffff, 0u);
  }
  // What spills over the top is cut at the band: beside the toolbar it stays
  // black.
  EXPECT_EQ(image.pixel(4, int(pictureTop) / 2) & 0xffffff, 0u) << std::hex << image.pixel(4, int(pictureTop) / 2);
  if (surface->rect.left() > 10) {
    EXPECT_EQ(image.pixel(int(surface->rect.left()) - 4, c.height / 2) & 0xffffff, 0u);
  }
  EXPECT_TRUE(warnings_.empty()) << warnings_.text();
}

INSTANTIATE_TEST_SUITE_P(Windows, FullScreenRenderTest, ::testing::ValuesIn(kRenders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel
