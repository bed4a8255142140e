#pragma once
// Every warning Qt prints while a QML test runs, the engine's included: the
// controller's views must load and run without one.

#include <QList>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>
#include <QtGlobal>

namespace vantrel::test {

class QmlWarnings {
 public:
  explicit QmlWarnings(QQmlEngine& engine) {
    current() = &warnings_;
    previous_ = qInstallMessageHandler(capture);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings_.append(error.toString());
    });
  }
  ~QmlWarnings() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  QmlWarnings(const QmlWarnings&) = delete;
  QmlWarnings& operator=(const QmlWarnings&) = delete;

  bool empty() const { return warnings_.isEmpty(); }
  std::string text() const { return warnings_.join(QLatin1Char('\n')).toStdString(); }

 private:
  static QStringList*& current() {
    static QStringList* list = nullptr;
    return list;
  }
  static void capture(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && current()) current()->append(message);
  }

  QStringList warnings_;
  QtMessageHandler previous_ = nullptr;
};

}  // namespace vantrel::test
