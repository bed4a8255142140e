#pragma once
// The diagnostics rows for QML ("DiagnosticsState"), read from the model and
// the crash and hang report store each time they are asked for, and the
// export of the reports to a file the user chose.

#include <QString>
#include <QUrl>
#include <vector>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class CrashHangReportStore;

class DiagnosticsObject : public AppModelBoundObject {
  Q_OBJECT
  // Keyed by label: label, value.
  Q_PROPERTY(vantrel::KeyedListModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool exportAvailable READ exportAvailable NOTIFY changed)
  Q_PROPERTY(QString exportTitle READ exportTitle CONSTANT)
  Q_PROPERTY(QString exportPreviewTitle READ exportPreviewTitle CONSTANT)
  Q_PROPERTY(QString exportMessage READ exportMessage NOTIFY exportMessageChanged)

 public:
  explicit DiagnosticsObject(QObject* parent = nullptr);

  KeyedListModel* rows() { return &rows_; }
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
  std::vector<KeyedListModel::Row> rowList() const;

  QString exportMessage_;
  KeyedListModel rows_;
};

void registerDiagnosticsTypes();

}  // namespace vantrel
