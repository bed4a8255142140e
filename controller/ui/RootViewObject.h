#pragma once
// The root view's face for QML ("RootViewState"): which main screen the
// model's state calls for, the settings and account layers, the full-screen
// cover (each change posted to the controller window), the persisted
// incoming-connections switch, opened links, scene phases and the
// account-switch question. Decisions come from RootViewPresenter.

#include <QString>
#include <QUrl>
#include <functional>

#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/RootViewPresenter.h"
#include "controller/ui/AppModelBoundObject.h"
#include "core/settings/SettingsStore.h"

namespace vantrel {

class RootViewObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString screen READ screen NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
  Q_PROPERTY(bool settingsPresented READ settingsPresented WRITE setSettingsPresented NOTIFY layersChanged)
  Q_PROPERTY(bool accountPresented READ accountPresented WRITE setAccountPresented NOTIFY layersChanged)
  Q_PROPERTY(double contentOffset READ contentOffset NOTIFY layersChanged)
  Q_PROPERTY(double contentOpacity READ contentOpacity NOTIFY layersChanged)
  Q_PROPERTY(bool contentInteractive READ contentInteractive NOTIFY layersChanged)
  Q_PROPERTY(
      bool fullScreenPresented READ fullScreenPresented WRITE setFullScreenPresented NOTIFY fullScreenPresentedChanged)
  Q_PROPERTY(bool acceptIncomingConnections READ acceptIncomingConnections WRITE setAcceptIncomingConnections NOTIFY
                 acceptIncomingConnectionsChanged)
  Q_PROPERTY(bool accountReplacementPresented READ accountReplacementPresented WRITE setAccountReplacementPresented
                 NOTIFY accountReplacementChanged)
  Q_PROPERTY(QString accountReplacementTitle READ accountReplacementTitle CONSTANT)
  Q_PROPERTY(QString accountReplacementMessage READ accountReplacementMessage NOTIFY accountReplacementChanged)
  // The last link the desktop could not open, until dismissed.
  Q_PROPERTY(QString linkFailureMessage READ linkFailureMessage NOTIFY linkFailureChanged)
  Q_PROPERTY(QString linkFailureAddress READ linkFailureAddress NOTIFY linkFailureChanged)
  Q_PROPERTY(bool linkFailureCopied READ linkFailureCopied NOTIFY linkFailureChanged)

 public:
  explicit RootViewObject(QObject* parent = nullptr);
  ~RootViewObject() override;

  QString screen() const;
  QString errorMessage() const;
  bool refreshEnabled() const;
  bool settingsPresented() const { return settingsPresented_; }
  void setSettingsPresented(bool presented);
  bool accountPresented() const { return accountPresented_; }
  void setAccountPresented(bool presented);
  double contentOffset() const { return layout().offsetX; }
  double contentOpacity() const { return layout().opacity; }
  bool contentInteractive() const { return layout().acceptsInput; }
  bool fullScreenPresented() const { return fullScreenPresented_; }
  void setFullScreenPresented(bool presented);
  bool acceptIncomingConnections() const;
  void setAcceptIncomingConnections(bool accept);
  bool accountReplacementPresented() const { return accountReplacementPresented_; }
  void setAccountReplacementPresented(bool presented);
  QString accountReplacementTitle() const;
  QString accountReplacementMessage() const;
  QString linkFailureMessage() const { return linkFailureMessage_; }
  QString linkFailureAddress() const { return linkFailureAddress_; }
  bool linkFailureCopied() const { return linkFailureCopied_; }
  Q_INVOKABLE void dismissLinkFailure();
  // The address that was not opened, onto the clipboard.
  Q_INVOKABLE void copyLinkFailureAddress();

  // Reloads the devices; a failure is dropped.
  Q_INVOKABLE void refresh();
  // The error state's retry: the cloud device list again.
  Q_INVOKABLE void retry();
  // Takes the cover down first, then ends the session as the controller's close.
  Q_INVOKABLE void closeFullScreenToRouteList();
  Q_INVOKABLE void keepCurrentAccount();
  Q_INVOKABLE void switchAccount();
  // A link the application was asked to open.
  Q_INVOKABLE void openLink(const QString& url);
  // The account rows of the route lists: the account page when signed in,
  // otherwise a browser sign-in.
  Q_INVOKABLE void openAccountFromRoutes();
  // The resource URL of a view of this module, empty while it is not built
  // in (a Loader then shows nothing).
  Q_INVOKABLE QString viewSource(const QString& file) const;
  // Scene-phase changes; the application's own state changes arrive here too.
  void changeScenePhase(ScenePhase next);

 Q_SIGNALS:
  void layersChanged();
  void fullScreenPresentedChanged();
  void acceptIncomingConnectionsChanged();
  void accountReplacementChanged();
  void linkFailureChanged();

 private:
  MainContentLayout layout() const { return mainContentLayout(settingsPresented_, accountPresented_); }
  void modelAttached() override;
  void modelChanged(const QString& key) override;

  SettingsObservation settingsObservation_;
  ControllerNotificationCenter::Observation accountSessionObservation_;
  bool settingsPresented_ = false;
  bool accountPresented_ = false;
  bool fullScreenPresented_ = false;
  bool accountReplacementPresented_ = false;
  QString linkFailureMessage_;
  QString linkFailureAddress_;
  bool linkFailureCopied_ = false;
  ScenePhase scenePhase_ = ScenePhase::active;
};

void registerRootViewTypes();

}  // namespace vantrel
