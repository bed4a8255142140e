#pragma once
// The saved route access ("SavedRouteAccessModel") and Private Mesh set-up
// ("PrivateMeshSetupModel") sections' faces for QML.

#include "controller/screens/PrivateMeshSetupPresenter.h"
#include "controller/screens/SavedRouteAccessPresenter.h"
#include "controller/ui/DeviceSectionObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class SavedRouteAccessObject : public DeviceSectionObject {
  Q_OBJECT
  Q_PROPERTY(QString header READ header CONSTANT)
  Q_PROPERTY(QString footer READ footer CONSTANT)
  Q_PROPERTY(QString revokeTitle READ revokeTitle CONSTANT)
  Q_PROPERTY(bool shown READ isShown NOTIFY changed)
  Q_PROPERTY(QString routeId READ routeId NOTIFY changed)
  Q_PROPERTY(QString rotateTitle READ rotateTitle NOTIFY changed)
  Q_PROPERTY(QString rotateSymbol READ rotateSymbol NOTIFY changed)
  Q_PROPERTY(bool rotateEnabled READ rotateEnabled NOTIFY changed)
  Q_PROPERTY(bool revokeEnabled READ revokeEnabled NOTIFY changed)
  Q_PROPERTY(QString forgetTitle READ forgetTitle NOTIFY changed)

 public:
  explicit SavedRouteAccessObject(QObject* parent = nullptr);

  QString header() const;
  QString footer() const;
  QString revokeTitle() const;
  bool isShown() const;
  // The maintained route's id ("" while the section is hidden).
  QString routeId() const;
  QString rotateTitle() const;
  QString rotateSymbol() const;
  bool rotateEnabled() const;
  bool revokeEnabled() const;
  QString forgetTitle() const;

  Q_INVOKABLE void rotate();
  Q_INVOKABLE void forget();

 protected:
  bool recompute() override;

 private:
  struct State {
    bool shown = false;
    std::string routeId;
    SavedRouteAccessPresentation presentation;
    friend bool operator==(const State&, const State&) = default;
  };
  State state_;
};

class PrivateMeshSetupObject : public DeviceSectionObject {
  Q_OBJECT
  Q_PROPERTY(QString header READ header CONSTANT)
  Q_PROPERTY(QString footer READ footer CONSTANT)
  // One role, `step`.
  Q_PROPERTY(vantrel::KeyedListModel* guideSteps READ guideSteps CONSTANT)
  Q_PROPERTY(bool shown READ isShown NOTIFY changed)
  Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
  Q_PROPERTY(bool showsAutofilledNote READ showsAutofilledNote NOTIFY changed)
  Q_PROPERTY(QString autofillError READ autofillError NOTIFY changed)
  Q_PROPERTY(QString warningMessage READ warningMessage NOTIFY changed)
  Q_PROPERTY(QString warningCommand READ warningCommand NOTIFY changed)
  Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
  Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
  Q_PROPERTY(QString saveBlocker READ saveBlocker NOTIFY changed)
  Q_PROPERTY(QString guideCommand READ guideCommand NOTIFY changed)
  Q_PROPERTY(QString guideCommandLead READ guideCommandLead CONSTANT)
  Q_PROPERTY(QString guideMenuHint READ guideMenuHint CONSTANT)
  // The same account row as the device list's saved-route group.
  Q_PROPERTY(QVariantMap accountRow READ accountRow NOTIFY changed)

 public:
  explicit PrivateMeshSetupObject(QObject* parent = nullptr);

  QString header() const;
  QString footer() const;
  KeyedListModel* guideSteps() { return &guideSteps_; }
  bool isShown() const;
  QString address() const;
  void setAddress(const QString& address);
  bool showsAutofilledNote() const;
  // "" for none, here and below.
  QString autofillError() const;
  QString warningMessage() const;
  QString warningCommand() const;
  bool saveEnabled() const;
  bool testEnabled() const;
  QString saveBlocker() const;
  QString guideCommand() const;
  QString guideCommandLead() const;
  QString guideMenuHint() const;
  QVariantMap accountRow() const { return state_.accountRow; }

  Q_INVOKABLE void save();
  Q_INVOKABLE void test();
  // Imports the setup code on the clipboard (a setup link as a QR reader
  // gives it, a Local Pairing Code or an https address); the model says how
  // that went. This desktop has no camera scan.
  Q_INVOKABLE void pasteSetupCode();

 protected:
  bool recompute() override;

 private:
  struct State {
    bool shown = false;
    PrivateMeshSetupSectionPresentation presentation;
    QVariantMap accountRow;
    friend bool operator==(const State&, const State&) = default;
  };
  State state_;
  KeyedListModel guideSteps_;
};

}  // namespace vantrel
