#pragma once
// An offscreen QML engine with the controller's module that records every
// warning Qt prints while a test runs, the engine's included.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "controller/ui/ScreenFrameImage.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel::test {

inline const QString kControllerQmlFolder = QStringLiteral("qrc:/vantrel/controller/qml/");

// A component given as text, shown filling an offscreen window of `size`.
// The item goes before its window.
struct ShownItem {
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<QQuickItem> item;
};
inline ShownItem showInWindow(QQmlEngine& engine, const QByteArray& source, QSize size) {
  QQmlComponent component(&engine);
  component.setData(source, QUrl(kControllerQmlFolder + QStringLiteral("Probe.qml")));
  ShownItem shown;
  shown.item.reset(qobject_cast<QQuickItem*>(component.create()));
  EXPECT_TRUE(shown.item) << component.errorString().toStdString();
  if (!shown.item) return shown;
  shown.window = std::make_unique<QQuickWindow>();
  shown.window->resize(size);
  shown.item->setParentItem(shown.window->contentItem());
  shown.item->setSize(QSizeF(size));
  shown.window->show();
  return shown;
}

// A left-button press, move (the button held) or release at `at`, sent to
// `window` as the platform would.
// The model's latest frame decodes on the blocking-work runtime; its picture
// lands on a later turn of the main actor. True once it has (or there is no
// frame to decode).
inline bool decodedFrameLanded(ControllerHarness& harness, AppModelObject& app) {
  return harness.runUntil([&] {
    QCoreApplication::processEvents();
    return !harness.model().preview().latestScreenFrameData.peek() ||
           !ScreenFrameDecoder::of(app).picture().image.isNull();
  });
}

inline void sendLeftMouse(QWindow& window, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, at, window.mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
  QGuiApplication::sendEvent(&window, &event);
}

class QmlTestFixture : public ::testing::Test {
 protected:
  QmlTestFixture() { prepareControllerQml(engine_); }

  // A component given as text, resolved beside the controller's views.
  std::unique_ptr<QObject> create(const QByteArray& source) {
    QQmlComponent component(&engine_);
    component.setData(source, QUrl(kControllerQmlFolder + QStringLiteral("Probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
  }
  // One of the controller's views by file name.
  std::unique_ptr<QObject> createView(const QString& file) {
    QQmlComponent component(&engine_, QUrl(kControllerQmlFolder + file));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
  }

  // Before the engine, which needs it.
  QApplication& application_ = offscreenApplication();
  QQmlEngine engine_;
  QmlWarnings warnings_{engine_};
};

}  // namespace vantrel::test
