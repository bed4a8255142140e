#pragma once
// The security monitor section's face for QML ("SecurityMonitorModel").

#include "controller/screens/SecurityMonitorPresenter.h"
#include "controller/ui/DeviceSectionObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class SecurityMonitorObject : public DeviceSectionObject {
  Q_OBJECT
  Q_PROPERTY(QString header READ header CONSTANT)
  Q_PROPERTY(QString footer READ footer CONSTANT)
  Q_PROPERTY(QString emptyNotice READ emptyNotice CONSTANT)
  Q_PROPERTY(QString confirmTitle READ confirmTitle CONSTANT)
  Q_PROPERTY(QString confirmButton READ confirmButton CONSTANT)
  Q_PROPERTY(QString confirmMessage READ confirmMessage CONSTANT)
  Q_PROPERTY(QString refreshTitle READ refreshTitle NOTIFY changed)
  Q_PROPERTY(QString refreshSymbol READ refreshSymbol NOTIFY changed)
  Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
  Q_PROPERTY(QString blockCountText READ blockCountText NOTIFY changed)
  Q_PROPERTY(QString blockCountTone READ blockCountTone NOTIFY changed)
  Q_PROPERTY(bool retentionRedacted READ retentionRedacted NOTIFY changed)
  Q_PROPERTY(bool retentionEnabled READ retentionEnabled NOTIFY changed)
  Q_PROPERTY(QString retentionLabel READ retentionLabel NOTIFY changed)
  Q_PROPERTY(bool showsRetentionCaptions READ showsRetentionCaptions NOTIFY changed)
  Q_PROPERTY(QString maxEventsLabel READ maxEventsLabel NOTIFY changed)
  Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
  // The menus' choices keyed by value: text, value.
  Q_PROPERTY(vantrel::KeyedListModel* retentionDayChoices READ retentionDayChoices CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* maxEventChoices READ maxEventChoices CONSTANT)
  Q_PROPERTY(bool lockDownEnabled READ lockDownEnabled NOTIFY changed)
  Q_PROPERTY(bool showsEmptyNotice READ showsEmptyNotice NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* blocks READ blocks CONSTANT)
  Q_PROPERTY(vantrel::KeyedListModel* events READ events CONSTANT)

 public:
  explicit SecurityMonitorObject(QObject* parent = nullptr);

  QString header() const;
  QString footer() const;
  QString emptyNotice() const;
  QString confirmTitle() const;
  QString confirmButton() const;
  QString confirmMessage() const;
  QString refreshTitle() const;
  QString refreshSymbol() const;
  bool refreshEnabled() const;
  QString blockCountText() const;
  QString blockCountTone() const;
  bool retentionRedacted() const;
  bool retentionEnabled() const;
  QString retentionLabel() const;
  bool showsRetentionCaptions() const;
  QString maxEventsLabel() const;
  // "" without one.
  QString footnote() const;
  KeyedListModel* retentionDayChoices() { return &retentionDayChoices_; }
  KeyedListModel* maxEventChoices() { return &maxEventChoices_; }
  bool lockDownEnabled() const;
  bool showsEmptyNotice() const;
  // Rows keyed by address: ipAddress, expiryText, unblockEnabled.
  KeyedListModel* blocks() { return &blocks_; }
  // The listed events keyed by id: id, remoteAddress, symbol, outcomeText,
  // outcomeTone, requestLine, detail ("" without), occurredAt, blockEnabled.
  KeyedListModel* events() { return &events_; }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void blockPeer(const QString& address, bool forever);
  Q_INVOKABLE void unblockPeer(const QString& address);
  Q_INVOKABLE void chooseRetentionDays(qint64 days);
  Q_INVOKABLE void chooseMaxEvents(qint64 maxEvents);
  Q_INVOKABLE void increaseRetention();
  Q_INVOKABLE void increaseEventLimit();
  // Only from the confirmation.
  Q_INVOKABLE void lockDown();

 protected:
  bool recompute() override;

 private:
  const SecurityMonitorPresentation& presentation() const { return shown_; }
  SecurityMonitorPresentation shown_;
  KeyedListModel blocks_;
  KeyedListModel events_;
  KeyedListModel retentionDayChoices_;
  KeyedListModel maxEventChoices_;
};

}  // namespace vantrel
