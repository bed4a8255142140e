#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/KeyedListModel.h"
#include "platform/media/Jpeg.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel {
namespace {

struct SentCommand {
  std::string type;
  JSONObject payload;
  friend bool operator==(const SentCommand&, const SentCommand&) = default;
};

JSONValue n(double value) { return JSONValue::number(value); }
JSONValue s(const char* text) { return JSONValue::string(text); }

// The rows of the list model a view was handed, one map a row.
QVariantList rowsOf(const QVariant& list) {
  QVariantList rows;
  if (auto* model = qobject_cast<KeyedListModel*>(list.value<QObject*>())) {
    for (int row = 0; row < model->count(); ++row) rows << model->get(row);
  }
  return rows;
}

// The preview and its toolbars over a real controller model; what they send
// is read where the model hands each command to its sender.
class ScreenPreviewQmlTest : public ::testing::Test {
 protected:
  ScreenPreviewQmlTest() {
    prepareControllerQml(engine_);
    harness_.make();
    app_ = std::make_unique<AppModelObject>(harness_.shared());
    model().sessions().commandTap = [this](const std::string& type, const JSONObject& payload, const std::string&, bool,
                                           int) {
      sent_.push_back({type, payload});
    };
  }
  ~ScreenPreviewQmlTest() override {
    view_.reset();
    window_.reset();
    model().sessions().commandTap = nullptr;
    EXPECT_TRUE(warnings_.empty()) << warnings_.text();
  }

  VantrelAppModel& model() { return harness_.model(); }

  QQuickItem* show(const QString& file, QSizeF size, const QVariantMap& inputs = {}) {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/vantrel/controller/qml/") + file));
    QVariantMap properties = inputs;
    properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(app_.get())));
    view_.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    EXPECT_TRUE(view_) << component.errorString().toStdString();
    if (!view_) return nullptr;
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size.toSize());
    view_->setParentItem(window_->contentItem());
    view_->setSize(size);
    window_->show();
    settle();
    return view_.get();
  }
  void settle() {
    EXPECT_TRUE(test::decodedFrameLanded(harness_, *app_));
    harness_.poll();
    QCoreApplication::processEvents();
    (void)window_->grabWindow();
  }

  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* item(const char* name) const {
    QQuickItem* found = view_ ? findIn(view_.get(), QString::fromUtf8(name)) : nullptr;
    EXPECT_TRUE(found) << name;
    return found;
  }
  void press(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, window_->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
    QGuiApplication::sendEvent(window_.get(), &event);
  }
  // A touch-down at `from`, moves through `path` and a lift at the last point.
  void drag(QPointF from, const std::vector<QPointF>& path) {
    press(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (const QPointF& at : path) press(QEvent::MouseMove, at, Qt::LeftButton);
    press(QEvent::MouseButtonRelease, path.empty() ? from : path.back(), Qt::NoButton);
    settle();
  }
  void tap(QPointF at) { drag(at, {}); }
  // A button press as QML sees it.
  void activate(const char* name) {
    QQuickItem* button = item(name);
    ASSERT_TRUE(button);
    QMetaObject::invokeMethod(button, "clicked");
    settle();
  }
  std::vector<SentCommand> takeSent() { return std::exchange(sent_, {}); }

  // A fallback frame of 800 x 400 pixels from a 1600 x 800 display.
  void setFrame(int width, int height) {
    ScreenFrame frame;
    frame.id = "f1";
    frame.width = width;
    frame.height = height;
    frame.displayWidth = width * 2;
    frame.displayHeight = height * 2;
    const auto jpeg = encodeJPEG(RasterImage::filled(std::max(width, 1), std::max(height, 1), 200, 40, 40), 0.8);
    ASSERT_TRUE(jpeg);
    frame.byteLength = static_cast<std::int64_t>(jpeg->size());
    model().preview().latestScreenFrame.set(frame);
    model().preview().latestScreenFrameData.set(*jpeg);
    if (window_) settle();
  }

  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  QQmlEngine engine_;
  std::unique_ptr<AppModelObject> app_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> view_;
  test::QmlWarnings warnings_{engine_};
  std::vector<SentCommand> sent_;
};

TEST_F(ScreenPreviewQmlTest, TapsOnThePictureClickAtTheNormalizedPoint) {
  setFrame(800, 400);
  show(QStringLiteral("ScreenPreviewView.qml"), {400, 400});
  ASSERT_TRUE(item("screen-preview-picture"));
  EXPECT_TRUE(item("screen-preview-picture")->isVisible());
  EXPECT_FALSE(item("screen-preview-waiting")->isVisible());
  EXPECT_EQ(item("screen-preview-picture")->y(), 100);
  EXPECT_EQ(item("screen-preview-picture")->height(), 200);
  EXPECT_EQ(item("screen-preview-display-size")->property("text").toString(), QStringLiteral("1600x800"));
  // The picture is drawn: its middle shows the frame's red.
  const QImage shot = window_->grabWindow();
  const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2 + 40);
  EXPECT_GT(middle.red(), 150);
  EXPECT_LT(middle.green(), 90);

  tap({100, 150});
  EXPECT_EQ(takeSent(),
            (std::vector<SentCommand>{
                {"pointer_click",
                 {{"normalizedX", n(0.25)}, {"normalizedY", n(0.25)}, {"button", s("left")}, {"clickCount", n(1)}}}}));
  model().clickMode.set(ClickMode::doubleClick);
  tap({200, 200});
  EXPECT_EQ(takeSent(),
            (std::vector<SentCommand>{
                {"pointer_click",
                 {{"normalizedX", n(0.5)}, {"normalizedY", n(0.5)}, {"button", s("left")}, {"clickCount", n(2)}}}}));
  EXPECT_EQ(model().clickMode.peek(), ClickMode::doubleClick) << "the preview leaves the mode alone";

  tap({200, 50});
  EXPECT_TRUE(takeSent().empty()) << "the bar above the picture";

  model().pointerMode.set(PointerMode::trackpad);
  model().clickMode.set(ClickMode::click);
  tap({200, 50});
  drag({100, 200}, {{110, 200}, {120, 200}});
  EXPECT_EQ(takeSent(), (std::vector<SentCommand>{
                            {"pointer_click", {{"button", s("left")}, {"clickCount", n(1)}}},
                            {"pointer_move", {{"deltaX", n(64)}, {"deltaY", n(0)}}},
                        }));
}

TEST_F(ScreenPreviewQmlTest, DragModeHoldsTheButtonAndLetsGoOffThePicture) {
  setFrame(800, 400);
  show(QStringLiteral("ScreenPreviewView.qml"), {400, 400});
  model().clickMode.set(ClickMode::drag);
  drag({100, 150}, {{104, 150}, {120, 150}, {200, 200}, {200, 390}});
  EXPECT_EQ(takeSent(),
            (std::vector<SentCommand>{
                {"pointer_button_down", {{"button", s("left")}, {"normalizedX", n(0.25)}, {"normalizedY", n(0.25)}}},
                {"pointer_drag_move", {{"button", s("left")}, {"normalizedX", n(0.3)}, {"normalizedY", n(0.25)}}},
                {"pointer_drag_move", {{"button", s("left")}, {"normalizedX", n(0.5)}, {"normalizedY", n(0.5)}}},
                {"pointer_button_up", {{"button", s("left")}}},
            }));
  EXPECT_FALSE(view_->property("directMouseDragActive").toBool());

  // The view goes while the trackpad drag holds the button: one release.
  model().pointerMode.set(PointerMode::trackpad);
  press(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
  press(QEvent::MouseMove, {110, 100}, Qt::LeftButton);
  settle();
  EXPECT_TRUE(view_->property("trackpadMouseDragActive").toBool());
  view_.reset();
  harness_.poll();
  EXPECT_EQ(takeSent(), (std::vector<SentCommand>{
                            {"pointer_button_down", {{"button", s("left")}}},
                            {"pointer_drag_move", {{"button", s("left")}, {"deltaX", n(32)}, {"deltaY", n(0)}}},
                            {"pointer_button_up", {{"button", s("left")}}},
                        }));
}

// A frame record with a zero side is no frame: the view waits and direct
// touches send nothing.
TEST_F(ScreenPreviewQmlTest, ZeroSizedFrameShowsTheWaitingSign) {
  setFrame(800, 0);
  show(QStringLiteral("ScreenPreviewView.qml"), {400, 400});
  EXPECT_FALSE(item("screen-preview-picture")->isVisible());
  EXPECT_TRUE(item("screen-preview-waiting")->isVisible());
  tap({200, 200});
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(ScreenPreviewQmlTest, RailResetsOneShotModesAndSwitchesSingleAndDouble) {
  model().clickMode.set(ClickMode::drag);
  show(QStringLiteral("ScreenPreviewView.qml"), {400, 300});
  EXPECT_EQ(model().clickMode.peek(), ClickMode::click) << "reset as the rail comes on screen";
  QQuickItem* rail = item("preview-click-mode-button");
  ASSERT_TRUE(rail);
  const QPointF centre = rail->mapToScene(QPointF(rail->width() / 2, rail->height() / 2));
  tap(centre);
  EXPECT_EQ(model().clickMode.peek(), ClickMode::doubleClick);
  EXPECT_TRUE(takeSent().empty()) << "the rail's tap is not the preview's";
  model().clickMode.set(ClickMode::rightClick);
  tap(centre);
  EXPECT_EQ(model().clickMode.peek(), ClickMode::doubleClick);
  tap(centre);
  EXPECT_EQ(model().clickMode.peek(), ClickMode::click);
}

TEST_F(ScreenPreviewQmlTest, PointerAndClickModeToolbarsFollowTheModel) {
  show(QStringLiteral("PointerModeToolbarButton.qml"), {400, 60});
  EXPECT_EQ(view_->property("title").toString(), QStringLiteral("Direct Touch"));
  EXPECT_EQ(view_->property("symbol").toString(), QStringLiteral("hand.point.up.left"));
  activate("pointer-mode-toolbar-button");
  EXPECT_EQ(model().pointerMode.peek(), PointerMode::trackpad);
  EXPECT_EQ(view_->property("title").toString(), QStringLiteral("Trackpad"));
  EXPECT_EQ(view_->property("symbol").toString(), QStringLiteral("rectangle.and.hand.point.up.left"));

  model().clickMode.set(ClickMode::rightClick);
  show(QStringLiteral("ClickModeToolbarView.qml"), {400, 60});
  EXPECT_EQ(model().clickMode.peek(), ClickMode::click);
  activate("click-mode-toolbar-button");
  EXPECT_EQ(view_->property("title").toString(), QStringLiteral("Double"));

  show(QStringLiteral("ScrollNudgeToolbarView.qml"), {400, 60});
  activate("scroll-up-button");
  activate("scroll-down-button");
  activate("scroll-down-button");
  EXPECT_EQ(takeSent(), (std::vector<SentCommand>{
                            {"scroll", {{"deltaX", n(0)}, {"deltaY", n(280)}}},
                            {"scroll", {{"deltaX", n(0)}, {"deltaY", n(-280)}}},
                            {"scroll", {{"deltaX", n(0)}, {"deltaY", n(-280)}}},
                        }));
}

// The chips once broke inside their word ("comman d", "contr ol") at the
// window's default and minimum widths: each title stays one line that fits.
TEST_F(ScreenPreviewQmlTest, ModifierChipsKeepTheirWordsWhole) {
  auto entry = [](const char* name) {
    return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("label"), QString::fromUtf8(name)}};
  };
  const QVariantList modifiers{entry("command"), entry("option"), entry("control"), entry("shift")};
  // The detail screen gives the row the window less its margins: 390 at
  // the minimum, 460 by default.
  for (const double width : {330.0, 428.0}) {
    SCOPED_TRACE(width);
    show(QStringLiteral("ModifierToolbarView.qml"), {width, 60}, {{QStringLiteral("modifiers"), modifiers}});
    for (const char* name : {"command", "option", "control", "shift"}) {
      QQuickItem* button = item((std::string("modifier-") + name).c_str());
      ASSERT_TRUE(button);
      QQuickItem* title = nullptr;
      std::function<void(QQuickItem*)> look = [&](QQuickItem* at) {
        if (at->property("text").toString() == QString::fromUtf8(name) && at->property("lineCount").isValid()) {
          title = at;
        }
        for (QQuickItem* child : at->childItems()) look(child);
      };
      look(button);
      ASSERT_TRUE(title) << name;
      EXPECT_EQ(title->property("lineCount").toInt(), 1) << name;
      EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 0.5) << name;
    }
  }
}

TEST_F(ScreenPreviewQmlTest, LatchedModifiersTravelWithSpecialKeysAndStayLatched) {
  auto entry = [](const char* name, const char* label) {
    return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("label"), QString::fromUtf8(label)}};
  };
  const QVariantList modifiers{entry("command", "command"), entry("option", "option"), entry("control", "control"),
                               entry("shift", "shift")};
  show(QStringLiteral("ModifierToolbarView.qml"), {500, 60}, {{QStringLiteral("modifiers"), modifiers}});
  EXPECT_FALSE(item("modifier-clear-button")->isEnabled());
  activate("modifier-command");
  activate("modifier-command");
  EXPECT_TRUE(model().activeModifiers.peek().empty());
  EXPECT_FALSE(item("modifier-clear-button")->isEnabled());
  activate("modifier-shift");
  activate("modifier-command");
  EXPECT_EQ(model().activeModifiers.peek(), (std::vector<std::string>{"shift", "command"}));
  EXPECT_TRUE(item("modifier-shift")->property("checked").toBool());
  EXPECT_FALSE(item("modifier-option")->property("checked").toBool());
  EXPECT_TRUE(item("modifier-clear-button")->isEnabled());

  auto key = [](const char* name, const char* symbol, const char* label) {
    return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("symbol"), QString::fromUtf8(symbol)},
                       {QStringLiteral("label"), QString::fromUtf8(label)}};
  };
  // The keys as the detail screen hands them over: a list model keyed by name.
  auto* keys = new KeyedListModel({QStringLiteral("name"), QStringLiteral("symbol"), QStringLiteral("label")},
                                  QCoreApplication::instance());
  keys->setRows(
      KeyedListModel::rowsOf({key("escape", "esc", "Esc"), key("left", "arrow.left", "Left")}, QStringLiteral("name")));
  auto modifierView = std::move(view_);
  show(QStringLiteral("KeyToolbarView.qml"), {500, 60},
       {{QStringLiteral("keys"), QVariant::fromValue<QObject*>(keys)}});
  // Each key says what it sends.
  EXPECT_EQ(item("key-left")->property("text").toString(), QStringLiteral("Left"));
  EXPECT_EQ(item("key-escape")->property("text").toString(), QStringLiteral("Esc"));
  activate("key-left");
  EXPECT_EQ(
      takeSent(),
      (std::vector<SentCommand>{
          {"keyboard_shortcut", {{"key", s("left")}, {"modifiers", JSONValue::stringArray({"shift", "command"})}}}}));
  EXPECT_EQ(model().activeModifiers.peek().size(), 2u) << "still latched";

  view_ = std::move(modifierView);
  activate("modifier-clear-button");
  EXPECT_TRUE(model().activeModifiers.peek().empty());
  EXPECT_FALSE(item("modifier-clear-button")->isEnabled());

  show(QStringLiteral("KeyToolbarView.qml"), {500, 60},
       {{QStringLiteral("keys"), QVariant::fromValue<QObject*>(keys)}});
  activate("key-escape");
  EXPECT_EQ(takeSent(), (std::vector<SentCommand>{
                            {"keyboard_shortcut", {{"key", s("escape")}, {"modifiers", JSONValue::stringArray({})}}}}));
}

TEST_F(ScreenPreviewQmlTest, StreamMenusListTheirChoicesAndChooseThroughTheModel) {
  show(QStringLiteral("StreamControlPanelView.qml"), {460, 120});
  QQuickItem* quality = item("quality-menu-button");
  QQuickItem* transport = item("video-transport-menu-button");
  ASSERT_TRUE(quality && transport);
  EXPECT_EQ(quality->property("title").toString(), QStringLiteral("Quality: Max"));
  QStringList titles;
  for (const QVariant& choice : rowsOf(quality->property("choices"))) titles << choice.toMap()["title"].toString();
  EXPECT_EQ(titles, (QStringList{"Auto  Adaptive", "Max  Source pixels", "4K  2160p", "2K  1440p", "1080p  Full HD",
                                 "720p  HD", "480p  SD", "360p  Low data", "240p  Fastest"}));
  QStringList transports;
  for (const QVariant& choice : rowsOf(transport->property("choices"))) {
    transports << choice.toMap()["identifier"].toString();
  }
  EXPECT_EQ(transports, (QStringList{"native_videotoolbox", "auto"}));

  // The menus open and hold one row per choice.
  QObject* qualityMenu = quality->findChild<QObject*>(QStringLiteral("quality-menu-button-menu"));
  ASSERT_TRUE(qualityMenu);
  QMetaObject::invokeMethod(qualityMenu, "open");
  settle();
  EXPECT_EQ(qualityMenu->property("count").toInt(), 9);
  QMetaObject::invokeMethod(qualityMenu, "close");

  QMetaObject::invokeMethod(quality, "chosen", Q_ARG(QString, QStringLiteral("720p")));
  settle();
  EXPECT_EQ(model().stream().videoQuality.peek(), VideoQuality::p720);
  EXPECT_EQ(quality->property("title").toString(), QStringLiteral("Quality: 720p"));

  // Not offered, yet taken when asked for.
  QMetaObject::invokeMethod(transport, "chosen", Q_ARG(QString, QStringLiteral("webrtc")));
  ASSERT_TRUE(harness_.runUntil(
      [&] { return model().stream().videoTransportMode.peek() == VantrelVideoTransportMode::webRTC; }));
  settle();
  EXPECT_EQ(transport->property("title").toString(), QStringLiteral("Video: Stable WebRTC"));
  EXPECT_EQ(transport->property("symbol").toString(), QStringLiteral("checkmark.shield"));
  QMetaObject::invokeMethod(transport, "chosen", Q_ARG(QString, QStringLiteral("auto")));
  ASSERT_TRUE(harness_.runUntil(
      [&] { return model().stream().videoTransportMode.peek() == VantrelVideoTransportMode::auto_; }));
}

TEST_F(ScreenPreviewQmlTest, ConnectionSummaryReadsTheSessionAndTheFrame) {
  show(QStringLiteral("ConnectionSummaryView.qml"), {460, 300});
  EXPECT_EQ(item("connection-summary-header")->property("text").toString(), QStringLiteral("No Live Session"));
  EXPECT_EQ(item("connection-summary-transport")->property("text").toString(), QStringLiteral("waiting for Mac"));
  RemoteSession session;
  session.id = "s1";
  session.status = "active";
  model().sessions().activeSession.set(session);
  setFrame(800, 400);
  EXPECT_EQ(item("connection-summary-header")->property("text").toString(), QStringLiteral("Session Active"));
  QQuickItem* video = item("connection-metric-Video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->property("value").toString(), QStringLiteral("1600x800 fallback"));
  EXPECT_TRUE(item("connection-metric-Quality"));
}

}  // namespace
}  // namespace vantrel
