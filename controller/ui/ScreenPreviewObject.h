#pragma once
// The thin QObject faces of the inline preview and its controls: the
// picture decoded from the model's latest fallback frame and where it sits,
// its caption, the drag handed to the preview's state machine with each
// asked operation started on the model; the click-mode, pointer-mode,
// scroll, modifier and special-key controls. No decisions here.

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <vector>

#include "controller/screens/ScreenPreviewPresenter.h"
#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"
#include "controller/ui/ScreenFrameImage.h"
#include "core/util/Bytes.h"

namespace vantrel {

// Registers the preview's and the stream panel's types in "Vantrel.Controller" 1.0.
void registerScreenPreviewTypes();

class ScreenPreviewObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(qreal viewWidth READ viewWidth WRITE setViewWidth NOTIFY changed)
  Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY changed)
  Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY changed)
  Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY changed)
  Q_PROPERTY(QString displaySizeText READ displaySizeText NOTIFY changed)
  Q_PROPERTY(QString byteSizeText READ byteSizeText NOTIFY changed)
  Q_PROPERTY(QString waitingText READ waitingText CONSTANT)
  Q_PROPERTY(QString sessionEndText READ sessionEndText NOTIFY changed)
  Q_PROPERTY(bool trackpadMouseDragActive READ trackpadMouseDragActive WRITE setTrackpadMouseDragActive NOTIFY
                 dragStateChanged)
  Q_PROPERTY(QSizeF trackpadMouseDragLastTranslation READ trackpadMouseDragLastTranslation WRITE
                 setTrackpadMouseDragLastTranslation NOTIFY dragStateChanged)
  Q_PROPERTY(
      bool directMouseDragActive READ directMouseDragActive WRITE setDirectMouseDragActive NOTIFY dragStateChanged)

 public:
  explicit ScreenPreviewObject(QObject* parent = nullptr);

  qreal viewWidth() const { return viewWidth_; }
  void setViewWidth(qreal width);
  qreal viewHeight() const { return viewHeight_; }
  void setViewHeight(qreal height);
  bool hasPicture() const;
  QRectF pictureRect() const;
  QString displaySizeText() const;
  QString byteSizeText() const;
  QString waitingText() const;
  // Set once the session is over ("Session disconnected"): said in place of
  // waiting for a picture that will not come.
  QString sessionEndText() const;
  // The latest decoded frame; null before the first one decodes.
  const QImage& picture() const;
  // The picture as last read on the main thread, for painting (the scene
  // graph may paint on its own thread while the main thread waits).
  const QImage& paintedPicture() const { return picture_; }

  bool trackpadMouseDragActive() const { return drag_.trackpadMouseDragActive; }
  void setTrackpadMouseDragActive(bool active);
  QSizeF trackpadMouseDragLastTranslation() const;
  void setTrackpadMouseDragLastTranslation(QSizeF translation);
  bool directMouseDragActive() const { return drag_.directMouseDragActive; }
  void setDirectMouseDragActive(bool active);

  // A drag in view points from its touch-down; the view's size is read now.
  Q_INVOKABLE void dragChanged(qreal startX, qreal startY, qreal x, qreal y);
  Q_INVOKABLE void dragEnded(qreal startX, qreal startY, qreal x, qreal y);
  // The view goes away (or its drag is taken from it).
  Q_INVOKABLE void disappeared();

 Q_SIGNALS:
  void dragStateChanged();

 protected:
  QVariant shown() const override;

 private:
  std::optional<ScreenFrame> frame() const;
  PreviewPointerContext context() const;
  void run(const std::vector<PreviewPointerAction>& actions);

  qreal viewWidth_ = 0;
  qreal viewHeight_ = 0;
  ScreenPreviewDrag drag_;
  mutable QImage picture_;
};

// Paints the preview's picture over its whole area; the view places it.
class ScreenPreviewPictureItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(vantrel::ScreenPreviewObject* preview READ preview WRITE setPreview NOTIFY previewChanged)

 public:
  explicit ScreenPreviewPictureItem(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}

  ScreenPreviewObject* preview() const { return preview_; }
  void setPreview(ScreenPreviewObject* preview);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void previewChanged();

 private:
  QPointer<ScreenPreviewObject> preview_;
  StretchedPicture picture_{*this};
};

// The preview's controls: click-mode rail and toolbar, pointer-mode toggle,
// scroll nudges and the special keys.
class PreviewControlsObject : public AppModelBoundObject {
  Q_OBJECT
  Q_PROPERTY(QString clickModeText READ clickModeText NOTIFY changed)
  Q_PROPERTY(QString clickModeSymbol READ clickModeSymbol NOTIFY changed)
  Q_PROPERTY(bool clickModeEmphasized READ clickModeEmphasized NOTIFY changed)
  Q_PROPERTY(QString pointerModeText READ pointerModeText NOTIFY changed)
  Q_PROPERTY(QString pointerModeSymbol READ pointerModeSymbol NOTIFY changed)
  Q_PROPERTY(bool pointerModeAccent READ pointerModeAccent NOTIFY changed)
  // Keyed by title: title and symbol, in the order scroll() numbers them.
  Q_PROPERTY(vantrel::KeyedListModel* scrollNudges READ scrollNudges CONSTANT)

 public:
  explicit PreviewControlsObject(QObject* parent = nullptr);

  QString clickModeText() const;
  QString clickModeSymbol() const;
  bool clickModeEmphasized() const;
  QString pointerModeText() const;
  QString pointerModeSymbol() const;
  bool pointerModeAccent() const;
  KeyedListModel* scrollNudges() { return &scrollNudges_; }

  // A click-mode control came on screen: one-shot modes end.
  Q_INVOKABLE void clickModeShown();
  Q_INVOKABLE void switchClickMode();
  Q_INVOKABLE void togglePointerMode();
  Q_INVOKABLE void scroll(int nudge);
  Q_INVOKABLE void sendKey(const QString& key);

 protected:
  QVariant shown() const override;

 private:
  KeyedListModel scrollNudges_;
};

// The modifier toolbar over its (modifier name, label) pairs.
class ModifierToolbarObject : public AppModelBoundObject {
  Q_OBJECT
  // Input: maps of name and label, from the screen that holds the toolbar.
  Q_PROPERTY(QVariantList modifiers READ modifiers WRITE setModifiers NOTIFY changed)
  // Keyed by name: name, label and latched.
  Q_PROPERTY(vantrel::KeyedListModel* buttons READ buttons CONSTANT)
  Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)

 public:
  explicit ModifierToolbarObject(QObject* parent = nullptr);

  QVariantList modifiers() const { return modifiers_; }
  void setModifiers(const QVariantList& modifiers);
  KeyedListModel* buttons() { return &buttons_; }
  bool clearEnabled() const;

  Q_INVOKABLE void toggle(const QString& name);
  Q_INVOKABLE void clear();

 protected:
  QVariant shown() const override;

 private:
  QVariantList buttonList() const;
  void showButtons();
  QVariantList modifiers_;
  KeyedListModel buttons_;
};

}  // namespace vantrel
