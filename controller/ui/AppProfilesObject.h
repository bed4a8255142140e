#pragma once
// The app profiles' faces for QML: the detail screen's profile rows and a
// general profile's workspace, each from the model's snapshot, and the
// model operations their buttons start. No decisions here.

#include <QColor>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "controller/model/ModelTypes.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class ModelTask;

class AppProfilesObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString preparingProfileId READ preparingProfileId WRITE setPreparingProfileId NOTIFY changed)
  Q_PROPERTY(bool sectionShown READ sectionShown NOTIFY changed)
  // Keyed by profile id.
  Q_PROPERTY(vantrel::KeyedListModel* rows READ rows CONSTANT)

 public:
  explicit AppProfilesObject(QObject* parent = nullptr);

  QString preparingProfileId() const { return preparingProfileId_; }
  void setPreparingProfileId(const QString& id);
  bool sectionShown() const;
  KeyedListModel* rows() { return &rows_; }

  // The focus/launch button: a live session, then the app to the front.
  Q_INVOKABLE void focusProfile(const QString& profileId);

 protected:
  QVariant shown() const override;

 private:
  QVariantList rowList() const;
  void showRows();

  QString preparingProfileId_;
  KeyedListModel rows_;
};

class AppProfileWorkspaceObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString systemImage READ systemImage NOTIFY changed)
  Q_PROPERTY(QString independentNotice READ independentNotice NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY changed)
  Q_PROPERTY(QString refreshLabel READ refreshLabel NOTIFY changed)
  Q_PROPERTY(QString focusLabel READ focusLabel NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
  // Keyed by title, in the order pressQuickKey() numbers them: title, symbol.
  Q_PROPERTY(vantrel::KeyedListModel* quickKeys READ quickKeys CONSTANT)
  // The window list's filter text, and its rows keyed by window: {key,
  // title, subtitle, symbol, focused}, in the order focusWindow() numbers them.
  Q_PROPERTY(QString windowSearch READ windowSearch WRITE setWindowSearch NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* windowRows READ windowRows CONSTANT)
  Q_PROPERTY(QString noWindowsTitle READ noWindowsTitle CONSTANT)

 public:
  explicit AppProfileWorkspaceObject(QObject* parent = nullptr);
  ~AppProfileWorkspaceObject() override;

  QString profileId() const { return profileId_; }
  void setProfileId(const QString& id);
  QString displayName() const;
  QString systemImage() const;
  QString independentNotice() const;
  QColor accent() const;
  QString closeLabel() const;
  QString refreshLabel() const;
  QString focusLabel() const;
  QString statusText() const;
  QString statusSymbol() const;
  KeyedListModel* quickKeys() { return &quickKeys_; }
  QString windowSearch() const { return windowSearch_; }
  void setWindowSearch(const QString& text);
  KeyedListModel* windowRows() { return &windowRows_; }
  QString noWindowsTitle() const;

  // {wide, sideColumnWidth, previewHeight, headerTopPadding, contentBottomPadding}
  Q_INVOKABLE QVariantMap layout(qreal width, qreal height) const;
  Q_INVOKABLE bool clearEnabled(const QString& draftText) const;
  Q_INVOKABLE bool sendEnabled(const QString& draftText) const;

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void focusApp();
  Q_INVOKABLE void pressQuickKey(int index);
  // Brings the row's window to the front, then refreshes the snapshot quietly.
  Q_INVOKABLE void focusWindow(int row);
  // The composer's Paste (submit false) and Send (submit true).
  Q_INVOKABLE void sendText(const QString& text, bool submit);

 protected:
  QVariant shown() const override;

 private:
  void appear();

  std::vector<WindowInfo> listedWindows() const;
  QVariantList windowRowList() const;
  void showWindowRows();

  QString profileId_;
  QString windowSearch_;
  std::optional<AppProfile> profile_;
  std::shared_ptr<ModelTask> appearance_;
  KeyedListModel quickKeys_;
  KeyedListModel windowRows_;
};

// The colour a profile's accent name stands for.
QColor appProfileAccentColor(const std::string& accentName);

void registerAppProfileTypes();

}  // namespace vantrel
