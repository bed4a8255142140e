#pragma once
// An offscreen QML engine with the controller's module that records every
// warning Qt prints while a test runs, the engine's included.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "controller/ui/ControllerQml.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel::test {

inline const QString kControllerQmlFolder = QStringLiteral("qrc:/vantrel/controller/qml/");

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
