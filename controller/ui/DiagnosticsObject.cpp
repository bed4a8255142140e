#include "controller/ui/DiagnosticsObject.h"

#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ControllerStatusTexts.h"
#include "controller/screens/CrashHangReportStore.h"
#include "controller/screens/DiagnosticsPresenter.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/AppModelObject.h"
#include "core/util/PrivateFile.h"

namespace vantrel {
namespace {

CrashHangReportStore* gStore = nullptr;

CrashHangReportStore& reportStore() {
  if (gStore) return *gStore;
  // Made on first use, for the life of the process.
  static CrashHangReportStore store(CrashHangReportStore::defaultOptions(std::string(kReverseDNSPrefix) + ".controller",
                                                                         controllerBundleInformation()));
  return store;
}

}  // namespace

DiagnosticsObject::DiagnosticsObject(QObject* parent)
    : AppModelBoundObject(parent), rows_({QStringLiteral("label"), QStringLiteral("value")}) {
  connect(this, &AppModelBoundObject::changed, this, [this] { rows_.setRows(rowList()); });
}

void DiagnosticsObject::setReportStore(CrashHangReportStore* store) { gStore = store; }

std::vector<KeyedListModel::Row> DiagnosticsObject::rowList() const {
  if (!model()) return {};
  VantrelAppModel& model = *this->model();
  DiagnosticsFacts facts;
  facts.apiBaseURL = model.apiBaseURLString();
  if (const auto& session = model.sessions().activeSession.peek()) facts.sessionStatus = session->status;
  facts.policy = model.connectionPolicyLabel();
  facts.pointerMode = std::string(rawValue(model.pointerMode.peek()));
  facts.commandCount = model.sessions().commandCount.peek();
  facts.lastCommandStatus = model.sessions().lastCommandStatus.peek();
  facts.lastCommandResultSummary = model.sessions().lastCommandResultSummary.peek();
  facts.commandRoundTripMilliseconds = model.sessions().lastCommandRoundTripMilliseconds.peek();
  facts.frameRoundTripMilliseconds = model.preview().lastFrameRoundTripMilliseconds.peek();
  if (const auto& frame = model.preview().latestScreenFrame.peek())
    facts.latestFrame = DiagnosticsFacts::Frame{frame->width, frame->height, frame->byteLength};
  facts.security = model.sessions().lastCommandSecurity.peek();
  facts.localUnlockRecorded = model.sessions().lastLocalUnlockAt.peek().has_value();
  facts.diagnosticReportCount = reportStore().diagnosticReportCount();
  std::vector<KeyedListModel::Row> out;
  for (const auto& row : diagnosticsRows(facts)) {
    const QString label = QString::fromStdString(row.label);
    out.push_back(
        {label, {{QStringLiteral("label"), label}, {QStringLiteral("value"), QString::fromStdString(row.value)}}});
  }
  return out;
}

bool DiagnosticsObject::exportAvailable() const { return !reportStore().reportFiles().empty(); }
QString DiagnosticsObject::exportTitle() const { return QString::fromUtf8(kReportExportTitle); }
QString DiagnosticsObject::exportPreviewTitle() const { return QString::fromUtf8(kReportExportPreviewTitle); }

bool DiagnosticsObject::exportReports(const QUrl& destination) {
  const QString path = destination.isLocalFile() ? destination.toLocalFile() : destination.toString();
  const bool written =
      !path.isEmpty() && writePrivateFileAtomically(path.toStdString(), reportStore().exportDocument()).ok();
  exportMessage_ = written ? QStringLiteral("Crash & hang reports exported.")
                           : QStringLiteral("The crash & hang reports could not be exported.");
  Q_EMIT exportMessageChanged();
  return written;
}

void registerDiagnosticsTypes() { qmlRegisterType<DiagnosticsObject>("Vantrel.Controller", 1, 0, "DiagnosticsState"); }

}  // namespace vantrel
