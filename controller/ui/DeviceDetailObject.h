#pragma once
// The QML face of a host's detail screen: resolves the pushed target, owns
// the screen's route preparation (one task per route key, replaced when the
// key changes, cancelled with the screen), starts sessions and forwards the
// controls to the model. Every decision comes from the screen presenters.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <memory>
#include <optional>

#include "controller/screens/DeviceDetailPresenter.h"
#include "controller/screens/DeviceDetailWork.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class DeviceDetailTasks;
class ModelTask;
class VantrelAppModel;

class DeviceDetailObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString targetId READ targetId WRITE setTargetId NOTIFY changed)
  Q_PROPERTY(bool isFullScreenPresented MEMBER isFullScreenPresented_)
  Q_PROPERTY(bool resolved READ resolved NOTIFY changed)
  // The screen's own device (sections compare with it) and the shown one.
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QStringList sections READ sections NOTIFY changed)
  Q_PROPERTY(QString savedRouteKind READ savedRouteKind NOTIFY changed)
  // Start-session section.
  Q_PROPERTY(QString rowName READ title NOTIFY changed)
  Q_PROPERTY(QString rowSymbol READ rowSymbol NOTIFY changed)
  Q_PROPERTY(QString rowSymbolColor READ rowSymbolColor NOTIFY changed)
  Q_PROPERTY(QString rowDetail READ rowDetail NOTIFY changed)
  Q_PROPERTY(bool rowDetailIsWarning READ rowDetailIsWarning NOTIFY changed)
  Q_PROPERTY(QString rowStatus READ rowStatus NOTIFY changed)
  Q_PROPERTY(bool isPreparingDevice READ isPreparingDevice NOTIFY changed)
  Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
  Q_PROPERTY(QString startTitle READ startTitle NOTIFY changed)
  Q_PROPERTY(QString startSymbol READ startSymbol NOTIFY changed)
  Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
  Q_PROPERTY(QString missingPermissionsMessage READ missingPermissionsMessage NOTIFY changed)
  Q_PROPERTY(QString versionWarning READ versionWarning NOTIFY changed)
  Q_PROPERTY(QString hostReadinessMessage READ hostReadinessMessage NOTIFY changed)
  Q_PROPERTY(QString localPairingWarning READ localPairingWarning NOTIFY changed)
  // Local Pairing.
  Q_PROPERTY(QString pairingCode READ pairingCode WRITE setPairingCode NOTIFY changed)
  Q_PROPERTY(bool trustEnabled READ trustEnabled NOTIFY changed)
  Q_PROPERTY(bool showsCancelPairing READ showsCancelPairing NOTIFY changed)
  Q_PROPERTY(bool cancelPairingEnabled READ cancelPairingEnabled NOTIFY changed)
  Q_PROPERTY(bool showsImportedCodeNotice READ showsImportedCodeNotice NOTIFY changed)
  Q_PROPERTY(QString pairingFooter READ pairingFooter NOTIFY changed)
  Q_PROPERTY(QString ceremonyFooter READ ceremonyFooter NOTIFY changed)
  // Revocation of a saved route.
  Q_PROPERTY(bool revocationPending READ revocationPending NOTIFY changed)
  // Connected sections and session controls.
  Q_PROPERTY(bool sessionLive READ sessionLive NOTIFY changed)
  Q_PROPERTY(QString commandChannelNotice READ commandChannelNotice NOTIFY changed)
  Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
  Q_PROPERTY(bool openFullScreenEnabled READ openFullScreenEnabled NOTIFY changed)
  Q_PROPERTY(bool openSwitcherEnabled READ openSwitcherEnabled NOTIFY changed)
  Q_PROPERTY(bool switcherPresented READ switcherPresented WRITE setSwitcherPresented NOTIFY changed)
  Q_PROPERTY(bool diagnosticsExpanded READ diagnosticsExpanded WRITE setDiagnosticsExpanded NOTIFY changed)
  Q_PROPERTY(QString textCommand READ textCommand WRITE setTextCommand NOTIFY changed)
  Q_PROPERTY(bool typeTextEnabled READ typeTextEnabled NOTIFY changed)
  Q_PROPERTY(QString clipboardCommand READ clipboardCommand WRITE setClipboardCommand NOTIFY changed)
  Q_PROPERTY(QString clipboardPlaceholder READ clipboardPlaceholder NOTIFY changed)
  Q_PROPERTY(QString sendClipboardTitle READ sendClipboardTitle NOTIFY changed)
  Q_PROPERTY(double previewHeight READ previewHeight NOTIFY changed)
  // The controls' own bar while photos or videos go up (0 to 1).
  Q_PROPERTY(bool phoneMediaUploading READ phoneMediaUploading NOTIFY changed)
  Q_PROPERTY(double phoneMediaUploadProgress READ phoneMediaUploadProgress NOTIFY changed)
  Q_PROPERTY(QString readinessTitle READ readinessTitle NOTIFY changed)
  Q_PROPERTY(QString readinessSymbol READ readinessSymbol NOTIFY changed)
  Q_PROPERTY(bool readinessEnabled READ readinessEnabled NOTIFY changed)
  Q_PROPERTY(bool hasReadinessReport READ hasReadinessReport NOTIFY changed)
  Q_PROPERTY(bool appProfilePresented READ appProfilePresented WRITE setAppProfilePresented NOTIFY changed)
  Q_PROPERTY(QString preparingAppProfileId READ preparingAppProfileId NOTIFY changed)
  Q_PROPERTY(QString workspaceView READ workspaceView NOTIFY changed)
  Q_PROPERTY(QString selectedAppProfileId READ selectedAppProfileId NOTIFY changed)
  // The modifier toolbar's (name, label) input, not a list the screen shows:
  // the toolbar turns it into its keyed buttons.
  Q_PROPERTY(QVariantList modifierKeys READ modifierKeys CONSTANT)
  // Fixed lists keyed by name (name, symbol, label) and by title (title, symbol).
  Q_PROPERTY(vantrel::KeyedListModel* specialKeys READ specialKeys CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* shortcuts READ shortcuts CONSTANT)

 public:
  explicit DeviceDetailObject(QObject* parent = nullptr);
  ~DeviceDetailObject() override;

  QString targetId() const { return targetId_; }
  void setTargetId(const QString& targetId);

  bool resolved() const { return target_.has_value(); }
  QString deviceId() const;
  QString title() const;
  QStringList sections() const;
  QString savedRouteKind() const;
  QString rowSymbol() const;
  QString rowSymbolColor() const;
  QString rowDetail() const;
  bool rowDetailIsWarning() const;
  QString rowStatus() const;
  bool isPreparingDevice() const { return isPreparingDevice_; }
  QString loadingText() const;
  QString startTitle() const;
  QString startSymbol() const;
  bool startEnabled() const;
  QString missingPermissionsMessage() const;
  QString versionWarning() const;
  QString hostReadinessMessage() const;
  QString localPairingWarning() const;
  QString pairingCode() const;
  void setPairingCode(const QString& code);
  bool trustEnabled() const;
  bool showsCancelPairing() const;
  bool cancelPairingEnabled() const;
  bool showsImportedCodeNotice() const;
  QString pairingFooter() const;
  QString ceremonyFooter() const;
  bool revocationPending() const { return pendingRevocation_.has_value(); }
  bool sessionLive() const;
  QString commandChannelNotice() const;
  QString kindLabel() const;
  bool openFullScreenEnabled() const;
  bool openSwitcherEnabled() const;
  bool switcherPresented() const { return switcherPresented_; }
  void setSwitcherPresented(bool presented);
  bool diagnosticsExpanded() const { return diagnosticsExpanded_; }
  void setDiagnosticsExpanded(bool expanded);
  QString textCommand() const;
  void setTextCommand(const QString& text);
  bool typeTextEnabled() const;
  QString clipboardCommand() const;
  void setClipboardCommand(const QString& text);
  QString clipboardPlaceholder() const;
  QString sendClipboardTitle() const;
  double previewHeight() const;
  bool phoneMediaUploading() const;
  double phoneMediaUploadProgress() const;
  QString readinessTitle() const;
  QString readinessSymbol() const;
  bool readinessEnabled() const;
  bool hasReadinessReport() const;
  bool appProfilePresented() const { return appProfilePresented_; }
  // Only closing: opening goes through openAppProfile.
  void setAppProfilePresented(bool presented);
  QString preparingAppProfileId() const;
  QString workspaceView() const;
  // The profile the workspace shows ("" before one is chosen).
  QString selectedAppProfileId() const;
  QVariantList modifierKeys() const;
  KeyedListModel* specialKeys() { return &specialKeys_; }
  KeyedListModel* shortcuts() { return &shortcuts_; }

  // The start button: connects the shown device; a session live when that
  // ends opens the full-screen remote screen.
  Q_INVOKABLE void startSession();
  Q_INVOKABLE void trustThisMac();
  Q_INVOKABLE void cancelPairing();
  Q_INVOKABLE void openPairingCeremony();
  // A saved route of this Mac (by its id, device id ":" kind; empty: the
  // one in use) awaits confirmation.
  Q_INVOKABLE void requestRevocation(const QString& routeId = QString());
  Q_INVOKABLE void confirmRevocation();
  Q_INVOKABLE void dismissRevocation();
  Q_INVOKABLE void openFullScreen();
  // Ends the command channel the notice tells of (and a session, if any).
  Q_INVOKABLE void endCommandChannel();
  Q_INVOKABLE void typeText();
  Q_INVOKABLE void sendControllerClipboard();
  Q_INVOKABLE void sendShortcut(int index);
  Q_INVOKABLE void runReadinessCheck();
  // The profile list's open action, by profile id.
  Q_INVOKABLE void openAppProfile(const QString& profileId);
  // Where a view another part of the screens provides is built in; empty
  // while it is not, so its place stays empty without a load error.
  Q_INVOKABLE QUrl viewSource(const QString& file) const;

  // The shown device's state as the presenters read it.
  DeviceDetailState state() const;

 Q_SIGNALS:
  void presentFullScreen();

 private:
  friend class DeviceDetailTasks;
  void modelAttached() override;
  void modelChanged(const QString& key) override;
  void resolveTarget();
  void restartRouteTask();
  // What the model's work for this screen reports back while it shows.
  DeviceDetailHooks hooks();
  Device screenDevice() const;
  Device detailDevice() const;
  // What the properties show, worked out once per model change: QML reads
  // dozens of them at each announcement, and each used to work out the state
  // and copy the host's record again. Actions read state() afresh.
  const DeviceDetailState& shownState() const;
  const Device& shownDetailDevice() const;
  void forgetShownState();
  void setPreparing(bool preparing);
  // Tells the window when the app workspace overlay comes and goes.
  void setWorkspaceShown(bool shown);

  std::shared_ptr<VantrelAppModel> model_;
  QString targetId_;
  std::optional<DeviceDetailTarget> target_;
  mutable std::optional<DeviceDetailState> shownState_;
  mutable Device shownDevice_;
  // QML reads the section names once per section; worked out once a change.
  mutable QStringList shownSections_;
  mutable std::uint64_t shownGeneration_ = 0;
  std::string routeKey_;
  std::shared_ptr<ModelTask> routeTask_;
  std::optional<DirectInternetMac> pendingRevocation_;
  bool isPreparingDevice_ = false;
  bool isFullScreenPresented_ = false;
  bool switcherPresented_ = false;
  bool diagnosticsExpanded_ = false;
  bool appProfilePresented_ = false;
  std::optional<AppProfile> selectedAppProfile_;
  std::optional<std::string> preparingAppProfileId_;
  QVariantList specialKeysList() const;
  KeyedListModel specialKeys_;
  QVariantList shortcutsList() const;
  KeyedListModel shortcuts_;
};

// The detail screen's QML types in "Vantrel.Controller" 1.0.
void registerDeviceDetailTypes();

}  // namespace vantrel
