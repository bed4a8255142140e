#pragma once
// Every warning Qt prints while a QML test runs, the engine's included, kept
// from construction to destruction.

#include <QList>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>

namespace vantrel::test {

class QmlWarningCapture {
 public:
  explicit QmlWarningCapture(QQmlEngine& engine) {
    current() = &warnings_;
    previous_ = qInstallMessageHandler(capture);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& errors) {
      for (const QQmlError& error : errors) warnings_.append(error.toString());
    });
  }
  ~QmlWarningCapture() {
    qInstallMessageHandler(previous_);
    current() = nullptr;
  }
  QmlWarningCapture(const QmlWarningCapture&) = delete;
  QmlWarningCapture& operator=(const QmlWarningCapture&) = delete;

  const QStringList& warnings() const { return warnings_; }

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
