#pragma once
// The thin QObject face of the connection summary and the stream panel:
// the presenter's header, tiles, menus and transport line as properties,
// and the quality choice handed to the model. No decisions here.

#include <QString>
#include <QVariantList>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"

namespace vantrel {

class StreamPanelObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY changed)
  Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY changed)
  Q_PROPERTY(QString headerColor READ headerColor NOTIFY changed)
  Q_PROPERTY(QString transportBadge READ transportBadge NOTIFY changed)
  // Keyed by title: title, value, systemImage and color (a style colour name).
  Q_PROPERTY(vantrel::KeyedListModel* tiles READ tiles CONSTANT)
  Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)
  Q_PROPERTY(QString qualitySymbol READ qualitySymbol NOTIFY changed)
  // The menus' choices keyed by identifier: identifier, title, systemImage
  // and isSelected.
  Q_PROPERTY(vantrel::KeyedListModel* qualityChoices READ qualityChoices CONSTANT)
  Q_PROPERTY(QString transportLabel READ transportLabel NOTIFY changed)
  Q_PROPERTY(QString transportSymbol READ transportSymbol NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* transportChoices READ transportChoices CONSTANT)
  Q_PROPERTY(QString liveTransportLine READ liveTransportLine NOTIFY changed)

 public:
  explicit StreamPanelObject(QObject* parent = nullptr);

  QString headerTitle() const;
  QString headerSymbol() const;
  QString headerColor() const;
  QString transportBadge() const;
  KeyedListModel* tiles() { return &tiles_; }
  QString qualityLabel() const;
  QString qualitySymbol() const;
  KeyedListModel* qualityChoices() { return &qualityChoices_; }
  QString transportLabel() const;
  QString transportSymbol() const;
  KeyedListModel* transportChoices() { return &transportChoices_; }
  QString liveTransportLine() const;

  // Sets the quality and sends it to a live session, even when it is the
  // one already chosen; an identifier that is no quality does nothing.
  Q_INVOKABLE void selectQuality(const QString& identifier);
  // Every transport's wire name is taken, "webrtc" too.
  Q_INVOKABLE void selectTransport(const QString& identifier);

 protected:
  QVariant shown() const override;

 private:
  QVariantList tileList() const;
  QVariantList qualityChoiceList() const;
  QVariantList transportChoiceList() const;
  void showLists();

  KeyedListModel tiles_;
  KeyedListModel qualityChoices_;
  KeyedListModel transportChoices_;
};

}  // namespace vantrel
