#pragma once
// The diagnostics rows for QML ("DiagnosticsState"), read from the model and
// the crash and hang report store each time they are asked for, and the
// export of the reports to a file the user chose.

#include <QString>
#include <QStringList>
#include <QUrl>

#include "controller/ui/AppModelBoundObject.h"

namespace vantrel {

class CrashHangReportStore;

class DiagnosticsObject : public AppModelBoundObject {
  Q_OBJECT
  // Label, value, label, value, ...
  Q_PROPERTY(QStringList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool exportAvailable READ exportAvailable NOTIFY changed)
  Q_PROPERTY(QString exportTitle READ exportTitle CONSTANT)
  Q_PROPERTY(QString exportPreviewTitle READ exportPreviewTitle CONSTANT)
  Q_PROPERTY(QString exportMessage READ exportMessage NOTIFY exportMessageChanged)

 public:
  explicit DiagnosticsObject(QObject* parent = nullptr);

  QStringList rows() const;
  bool exportAvailable() const;
  QString exportTitle() const;
  QString exportPreviewTitle() const;
  QString exportMessage() const { return exportMessage_; }

  // Writes the export document to `destination`, whole or not at all.
  Q_INVOKABLE bool exportReports(const QUrl& destination);

  // The store the view reads; the running program's own when not set.
  static void setReportStore(CrashHangReportStore* store);

 Q_SIGNALS:
  void exportMessageChanged();

 private:
  QString exportMessage_;
};

void registerDiagnosticsTypes();

}  // namespace vantrel
