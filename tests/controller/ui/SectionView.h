#pragma once
// One screen section on a real controller model in an offscreen window:
// made from QML with `appModel` set, its items found by objectName along the
// scene (a repeater's rows are not object children), its buttons pressed,
// and every warning Qt prints while it lives collected.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"
#include "controller/ui/ControllerQml.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ui/QmlWarnings.h"

namespace vantrel::test {

class SectionView {
 public:
  SectionView() {
    prepareControllerQml(engine_);
    window_.resize(460, 1800);
  }
  ~SectionView() { detach(); }

  // Before the model goes.
  void attach(std::shared_ptr<VantrelAppModel> model) {
    app_ = std::make_unique<AppModelObject>(std::move(model));
    engine_.rootContext()->setContextProperty(QStringLiteral("appModel"), app_.get());
  }
  void detach() {
    section_.reset();
    app_.reset();
  }

  // `body` after the imports of QtQuick and the controller's types, made the
  // section and placed in the window.
  QQuickItem* showQml(const QString& body) {
    QQmlComponent component(&engine_);
    component.setData(("import QtQuick\nimport Vantrel.Controller\n" + body).toUtf8(),
                      QUrl(QStringLiteral("qrc:/vantrel/controller/qml/Probe.qml")));
    section_.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(section_) << component.errorString().toStdString();
    if (section_) section_->setParentItem(window_.contentItem());
    return section_.get();
  }
  QQuickItem* show(const QString& type, const QString& deviceId, const QString& extra = {}) {
    return showQml(type + " { width: 440; deviceId: \"" + deviceId + "\"; " + extra + " }");
  }

  static void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>& out) {
    for (QQuickItem* child : from->childItems()) {
      if (child->objectName() == name) out.append(child);
      collect(child, name, out);
    }
  }
  QList<QQuickItem*> items(const QString& name) const {
    QList<QQuickItem*> out;
    collect(section_.get(), name, out);
    return out;
  }
  QQuickItem* item(const QString& name) const {
    const auto found = items(name);
    EXPECT_FALSE(found.isEmpty()) << name.toStdString();
    return found.isEmpty() ? nullptr : found.front();
  }
  static QQuickItem* itemIn(QQuickItem* row, const QString& name) {
    QList<QQuickItem*> out;
    collect(row, name, out);
    return out.isEmpty() ? nullptr : out.front();
  }
  // A button's title, a text's text, else the first text under the item.
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found) return {};
    if (found->property("title").isValid()) return found->property("title").toString();
    if (found->property("text").isValid()) return found->property("text").toString();
    for (QQuickItem* child : found->findChildren<QQuickItem*>()) {
      if (child->property("text").isValid()) return child->property("text").toString();
    }
    return {};
  }
  bool visible(const QString& name) const { return item(name) && item(name)->isVisible(); }
  bool enabled(const QString& name) const { return item(name) && item(name)->isEnabled(); }
  void press(QObject* button) { ASSERT_TRUE(button && QMetaObject::invokeMethod(button, "clicked")); }
  void press(const QString& name) {
    QQuickItem* button = item(name);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    press(button);
  }
  void expectNoWarnings() { EXPECT_TRUE(warnings_.empty()) << warnings_.text(); }

 protected:
  QApplication& application_ = offscreenApplication();
  std::unique_ptr<AppModelObject> app_;
  QQmlEngine engine_;
  QmlWarnings warnings_{engine_};
  QQuickWindow window_;
  std::unique_ptr<QQuickItem> section_;
};

}  // namespace vantrel::test
