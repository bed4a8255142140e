#pragma once
// The thin QObject face of the device list for its QML views: the
// presenters' sections, rows and texts as properties, re-announced with
// every change of the model, and the list's two operations. No decisions
// here.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class VantrelAppModel;

class DeviceListObject : public AppModelBoundObject {
  Q_OBJECT
  // The persisted "vantrel.acceptIncomingConnections", handed in by the root view.
  Q_PROPERTY(
      bool acceptIncomingConnections READ acceptIncomingConnections WRITE setAcceptIncomingConnections NOTIFY changed)
  // The list's sections in order, keyed by name (one role, `name`): a
  // section that stays keeps what it shows.
  Q_PROPERTY(vantrel::KeyedListModel* sections READ sections CONSTANT)
  Q_PROPERTY(QVariantMap readiness READ readiness NOTIFY changed)
  Q_PROPERTY(QVariantMap localSection READ localSection NOTIFY changed)
  Q_PROPERTY(QVariantMap meshSection READ meshSection NOTIFY changed)
  // The sections' rows, keyed by route target (hidden Macs by name): a
  // change of one Mac touches only its row.
  Q_PROPERTY(vantrel::KeyedListModel* localRows READ localRows CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* hiddenRows READ hiddenRows CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* meshRows READ meshRows CONSTANT)
  Q_PROPERTY(QString enrollmentApprovalCode READ enrollmentApprovalCode WRITE setEnrollmentApprovalCode NOTIFY changed)
  Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY changed)
  Q_PROPERTY(QString ownerDisplayName READ ownerDisplayName WRITE setOwnerDisplayName NOTIFY changed)
  Q_PROPERTY(QString controllerName READ controllerName WRITE setControllerName NOTIFY changed)
  Q_PROPERTY(QString bootstrapToken READ bootstrapToken WRITE setBootstrapToken NOTIFY changed)
  Q_PROPERTY(bool registerEnabled READ registerEnabled NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(QString routeChoiceFooter READ routeChoiceFooter NOTIFY changed)

 public:
  explicit DeviceListObject(QObject* parent = nullptr);
  ~DeviceListObject() override;

  bool acceptIncomingConnections() const { return acceptIncomingConnections_; }
  void setAcceptIncomingConnections(bool accept);

  KeyedListModel* sections() { return &sections_; }
  QVariantMap readiness() const;
  QVariantMap localSection() const;
  QVariantMap meshSection() const;
  KeyedListModel* localRows() { return &localRows_; }
  KeyedListModel* hiddenRows() { return &hiddenRows_; }
  KeyedListModel* meshRows() { return &meshRows_; }
  QString enrollmentApprovalCode() const;
  void setEnrollmentApprovalCode(const QString& code);
  bool approveEnabled() const;
  QString ownerDisplayName() const;
  void setOwnerDisplayName(const QString& name);
  QString controllerName() const;
  void setControllerName(const QString& name);
  QString bootstrapToken() const;
  void setBootstrapToken(const QString& token);
  bool registerEnabled() const;
  // The list's fixed texts made of parts, and its version lines.
  QVariantMap texts() const;
  QString routeChoiceFooter() const;

  Q_INVOKABLE void approveMacPairing();
  Q_INVOKABLE void registerController();
  // The Mac agent's download page, through the screens' link opener.
  Q_INVOKABLE void openDownload();

 protected:
  QVariant shown() const override;

 private:
  struct Rows {
    std::vector<KeyedListModel::Row> local, hidden, mesh;
  };
  Rows rows() const;
  QStringList sectionNames() const;
  void updateRows();

  bool acceptIncomingConnections_ = true;
  KeyedListModel sections_;
  KeyedListModel localRows_;
  KeyedListModel hiddenRows_;
  KeyedListModel meshRows_;
};

// The route cards that follow the model's route choice and travel report:
// the list's summary, the detail screen's selected route card and report.
class RouteCardsObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap selectedRoute READ selectedRoute NOTIFY changed)
  Q_PROPERTY(bool hasTravelReport READ hasTravelReport NOTIFY changed)
  Q_PROPERTY(QVariantMap travelReport READ travelReport NOTIFY changed)
  // The report's checks, keyed by title.
  Q_PROPERTY(vantrel::KeyedListModel* travelChecks READ travelChecks CONSTANT)

 public:
  explicit RouteCardsObject(QObject* parent = nullptr);
  ~RouteCardsObject() override;

  QVariantMap selectedRoute() const;
  bool hasTravelReport() const;
  QVariantMap travelReport() const;
  KeyedListModel* travelChecks() { return &travelChecks_; }

 protected:
  QVariant shown() const override;

 private:
  std::vector<KeyedListModel::Row> checkRows() const;

  KeyedListModel travelChecks_;
};

// Registers the device list's types with "Vantrel.Controller" 1.0.
// The account row that closes the Private Mesh groups, as the rows' QML reads it.
QVariantMap privateMeshAccountRowMap(const VantrelAppModel& model);

void registerDeviceListTypes();

}  // namespace vantrel
