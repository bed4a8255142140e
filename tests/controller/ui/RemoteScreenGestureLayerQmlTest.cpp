// The gesture layer over a stand-in full-screen screen (a 1000 × 500 picture
// filling the layer), driven by mouse presses, moves and releases while the
// model's clock is advanced by hand: the model's pointer sends in order.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlTestFixture.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel {
namespace {

constexpr auto kWithScreen = R"(import QtQuick
Item {
  property var hints: []
  property var pans: []
  property alias gestureLayer: loader.item
  // The surface beneath, with its own mouse handling.
  property int surfacePresses: 0
  MouseArea { anchors.fill: parent; onPressed: surfacePresses += 1 }
  QtObject {
    id: fakeScreen
    property real zoomScale: 1
    property string controlsMode: "all"
    function normalizedPoint(x, y) {
      return x >= 0 && y >= 0 && x < 1000 && y < 500 ? {x: x / 1000, y: y / 500} : null
    }
    function updateZoomPan(x, y) { pans = pans.concat(["pan " + x + "," + y]) }
    function finishZoomPan(x, y) { pans = pans.concat(["end " + x + "," + y]) }
    function magnificationChanged(scale) { pans = pans.concat(["pinch " + scale.toFixed(2)]) }
    function magnificationEnded(scale) { pans = pans.concat(["pinched " + scale.toFixed(2)]) }
  }
  Loader {
    id: loader
    anchors.fill: parent
    source: "RemoteScreenGestureLayer.qml"
    onLoaded: { item.app = appModel; item.screen = fakeScreen }
  }
  Connections { target: loader.item; function onHint(text) { hints = hints.concat([text]) } }
  function zoom(scale) { fakeScreen.zoomScale = scale }
})";

constexpr auto kWithoutScreen = R"(import QtQuick
Item {
  property var hints: []
  Loader {
    anchors.fill: parent
    source: "RemoteScreenGestureLayer.qml"
    onLoaded: item.app = appModel
  }
})";

struct Sent {
  std::string kind;
  JSONObject payload;
  std::chrono::steady_clock::duration at;
};

class RemoteScreenGestureLayerQmlTest : public ::testing::Test {
 protected:
  RemoteScreenGestureLayerQmlTest() {
    model_ = &harness_.make();
    start_ = harness_.clock().now();
    model_->macNativeControllerInputHandler = [this](const HostCommand& command) {
      sent_.push_back({std::string(commandType(command)), encodeCommand(command), harness_.clock().now() - start_});
      return true;
    };
    app_ = std::make_unique<AppModelObject>(harness_.shared());
    prepareControllerQml(engine_);
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), app_.get());
  }
  ~RemoteScreenGestureLayerQmlTest() override {
    view_.reset();
    window_.reset();
    EXPECT_TRUE(warnings_.empty()) << warnings_.text();
  }

  QQuickItem* show(const char* source) {
    auto shown = test::showInWindow(engine_, source, QSize(1000, 500));
    window_ = std::move(shown.window);
    view_ = std::move(shown.item);
    if (!view_) return nullptr;
    QCoreApplication::processEvents();
    (void)window_->grabWindow();
    return view_.get();
  }

  void mouse(QEvent::Type type, QPointF at) {
    test::sendLeftMouse(*window_, type, at);
    harness_.poll();
  }
  void press(QPointF at) { mouse(QEvent::MouseButtonPress, at); }
  void move(QPointF at) { mouse(QEvent::MouseMove, at); }
  void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at); }
  void advance(int milliseconds) { harness_.advance(std::chrono::milliseconds(milliseconds)); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.kind);
    return out;
  }
  QStringList hints() const { return view_->property("hints").toStringList(); }

  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  VantrelAppModel* model_ = nullptr;
  Clock::Instant start_;
  std::vector<Sent> sent_;
  QQmlEngine engine_;
  std::unique_ptr<AppModelObject> app_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> view_;
  test::QmlWarnings warnings_{engine_};
};

JSONValue number(double value) { return JSONValue::number(value); }

TEST_F(RemoteScreenGestureLayerQmlTest, LayerFillsTheSurfaceWithOnePointerHandlerAndAPinch) {
  QQuickItem* root = show(kWithScreen);
  ASSERT_TRUE(root);
  auto* layer = root->property("gestureLayer").value<QQuickItem*>();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->objectName(), QStringLiteral("remote-screen-gesture-layer"));
  EXPECT_EQ(layer->size(), QSizeF(1000, 500));
  EXPECT_TRUE(layer->findChild<QObject*>(QStringLiteral("remote-screen-pointer")));
  EXPECT_TRUE(layer->findChild<QObject*>(QStringLiteral("remote-screen-pinch")));
  EXPECT_TRUE(layer->findChild<QObject*>(QStringLiteral("remoteScreenGestures")));
}

TEST_F(RemoteScreenGestureLayerQmlTest, ClickHoldAndSelectionReachTheModelInOrder) {
  ASSERT_TRUE(show(kWithScreen));
  // A tap: a left click at the mapped point.
  press({100, 100});
  release({102, 100});
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_EQ(sent_[0].payload.at("button"), JSONValue::string("left"));
  EXPECT_EQ(sent_[0].payload.at("normalizedX"), number(0.1));
  EXPECT_EQ(sent_[0].payload.at("normalizedY"), number(0.2));

  // A still hold of 0.42 s, released elsewhere: a right click where it began.
  sent_.clear();
  press({300, 250});
  advance(419);
  EXPECT_TRUE(hints().isEmpty());
  advance(1);
  EXPECT_EQ(hints(), QStringList{QStringLiteral("Release for right click, drag to select")});
  move({305, 252});
  release({305, 252});
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_EQ(sent_[0].payload.at("button"), JSONValue::string("right"));
  EXPECT_EQ(sent_[0].payload.at("normalizedX"), number(0.3));
  EXPECT_EQ(sent_[0].payload.at("normalizedY"), number(0.5));

  // Hold and move: button down at the start, motion, button up at the lift,
  // then a right click there 0.09 s later.
  sent_.clear();
  press({500, 100});
  advance(420);
  move({520, 100});
  move({540, 110});
  release({540, 110});
  advance(90);
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_button_down", "pointer_drag_move", "pointer_drag_move",
                                               "pointer_button_up", "pointer_click"}));
  EXPECT_EQ(sent_[0].payload.at("normalizedX"), number(0.5));
  EXPECT_EQ(sent_[3].payload.at("normalizedX"), number(0.54));
  EXPECT_EQ(sent_[3].payload.at("normalizedY"), number(0.22));
  EXPECT_EQ(sent_[4].payload.at("button"), JSONValue::string("right"));
  EXPECT_EQ(sent_[4].payload.at("normalizedX"), number(0.54));
  EXPECT_EQ(sent_[4].at - sent_[3].at, std::chrono::milliseconds(90));
  // The surface beneath saw none of these presses.
  EXPECT_EQ(view_->property("surfacePresses").toInt(), 0);
  EXPECT_EQ(hints().mid(3), (QStringList{QStringLiteral("Selecting"), QStringLiteral("Selection menu")}));
}

TEST_F(RemoteScreenGestureLayerQmlTest, ZoomedDragPansThroughTheScreenAndSendsNothing) {
  QQuickItem* root = show(kWithScreen);
  ASSERT_TRUE(root);
  QMetaObject::invokeMethod(root, "zoom", Q_ARG(QVariant, 2.0));
  press({100, 100});
  move({115, 100});
  move({130, 100});
  release({130, 100});
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(root->property("pans").toStringList(),
            (QStringList{QStringLiteral("pan 15,0"), QStringLiteral("pan 30,0"), QStringLiteral("end 30,0")}));
}

TEST_F(RemoteScreenGestureLayerQmlTest, TouchpadPinchZoomsThroughTheScreen) {
  QQuickItem* root = show(kWithScreen);
  ASSERT_TRUE(root);
  QPointingDevice touchpad(QStringLiteral("touchpad"), 42, QInputDevice::DeviceType::TouchPad,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2, 0);
  const QPointF at(500, 250);
  const auto gesture = [&](Qt::NativeGestureType type, qreal value) {
    QNativeGestureEvent event(type, &touchpad, 2, at, at, window_->mapToGlobal(at), value, QPointF(), 7);
    QGuiApplication::sendEvent(window_.get(), &event);
  };
  gesture(Qt::BeginNativeGesture, 0);
  gesture(Qt::ZoomNativeGesture, 0.5);
  gesture(Qt::ZoomNativeGesture, 0.2);
  gesture(Qt::EndNativeGesture, 0);
  const QStringList calls = root->property("pans").toStringList();
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_EQ(calls.back(), QStringLiteral("pinched 1.80"));
  EXPECT_TRUE(calls.contains(QStringLiteral("pinch 1.50")));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(RemoteScreenGestureLayerQmlTest, WithoutAScreenOnlyTheTrackpadClicks) {
  ASSERT_TRUE(show(kWithoutScreen));
  press({100, 100});
  release({100, 100});
  EXPECT_TRUE(sent_.empty());  // no point maps
  model_->pointerMode.set(PointerMode::trackpad);
  press({100, 100});
  release({100, 100});
  ASSERT_EQ(kinds(), (std::vector<std::string>{"pointer_click"}));
  EXPECT_FALSE(sent_[0].payload.contains("normalizedX"));
}

}  // namespace
}  // namespace vantrel
