#pragma once
// The QML face of the full-screen remote screen: binds to the Qt-free
// screen (controller/screens/RemoteScreenFullScreen.h), decodes the latest
// fallback frame for the surface, and forwards the toolbar's and the gesture
// layer's calls. No decisions here.

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>
#include <string>

#include "controller/ui/AppModelBoundObject.h"
#include "controller/ui/KeyedListModel.h"
#include "controller/ui/ScreenFrameImage.h"
#include "core/util/Bytes.h"

namespace vantrel {

class RemoteScreenFullScreen;
struct MacControllerToolbarState;

class RemoteScreenFullScreenObject : public AppModelBoundObject {
  Q_OBJECT
  // True while the root view's cover shows the screen.
  Q_PROPERTY(bool presented READ presented WRITE setPresented NOTIFY changed)
  Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
  Q_PROPERTY(qreal windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)
  // Where the picture is drawn (zoomed and panned); none without a frame.
  Q_PROPERTY(bool hasVideoRect READ hasVideoRect NOTIFY changed)
  Q_PROPERTY(QRectF videoRect READ videoRect NOTIFY changed)
  Q_PROPERTY(bool hasFallbackImage READ hasFallbackImage NOTIFY changed)
  // The toolbar's band along the top; the picture shows below it.
  Q_PROPERTY(qreal toolbarTop READ toolbarTop CONSTANT)
  Q_PROPERTY(qreal toolbarHeight READ toolbarHeight CONSTANT)
  Q_PROPERTY(qreal pictureTop READ pictureTop CONSTANT)
  Q_PROPERTY(bool nativeVideoActive READ nativeVideoActive NOTIFY changed)
  Q_PROPERTY(QString waitingText READ waitingText CONSTANT)
  Q_PROPERTY(QString surfaceLabel READ surfaceLabel NOTIFY changed)
  Q_PROPERTY(QString topHintText READ topHintText NOTIFY changed)
  Q_PROPERTY(qreal zoomScale READ zoomScale NOTIFY changed)
  // Whether the picture's latest move is a zoom step, drawn as an animation;
  // told before the move itself.
  Q_PROPERTY(bool zoomAnimated READ zoomAnimated NOTIFY zoomAnimatedChanged)
  Q_PROPERTY(int zoomAnimationMilliseconds READ zoomAnimationMilliseconds CONSTANT)
  Q_PROPERTY(QString pointerMode READ pointerMode NOTIFY changed)
  Q_PROPERTY(QString clickMode READ clickMode NOTIFY changed)
  Q_PROPERTY(QString controlsMode READ controlsMode NOTIFY changed)
  // Toolbar.
  Q_PROPERTY(QString sessionTitle READ sessionTitle NOTIFY changed)
  Q_PROPERTY(QString displayModeSymbol READ displayModeSymbol NOTIFY changed)
  Q_PROPERTY(QString displayModeLabel READ displayModeLabel NOTIFY changed)
  Q_PROPERTY(QString pointerModeSymbol READ pointerModeSymbol NOTIFY changed)
  Q_PROPERTY(QString pointerModeLabel READ pointerModeLabel NOTIFY changed)
  Q_PROPERTY(QString clickModeSymbol READ clickModeSymbol NOTIFY changed)
  Q_PROPERTY(QString clickModeLabel READ clickModeLabel NOTIFY changed)
  Q_PROPERTY(QString controllerClipboardLabel READ controllerClipboardLabel NOTIFY changed)
  Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)
  // The menus' choices keyed by id: id, title, systemImage and isSelected.
  Q_PROPERTY(vantrel::KeyedListModel* qualityChoices READ qualityChoices CONSTANT)
  Q_PROPERTY(QString transportLabel READ transportLabel NOTIFY changed)
  Q_PROPERTY(vantrel::KeyedListModel* transportChoices READ transportChoices CONSTANT)
  // Window switcher panel.
  Q_PROPERTY(bool switcherVisible READ switcherVisible NOTIFY changed)
  Q_PROPERTY(qreal switcherWidth READ switcherWidth NOTIFY changed)
  Q_PROPERTY(qreal switcherHeight READ switcherHeight NOTIFY changed)

 public:
  explicit RemoteScreenFullScreenObject(QObject* parent = nullptr);
  ~RemoteScreenFullScreenObject() override;

  bool presented() const { return presented_; }
  void setPresented(bool presented);
  qreal toolbarTop() const;
  qreal toolbarHeight() const;
  qreal pictureTop() const;
  qreal windowWidth() const;
  qreal windowHeight() const;
  void setWindowWidth(qreal width);
  void setWindowHeight(qreal height);
  bool hasVideoRect() const;
  QRectF videoRect() const;
  bool hasFallbackImage() const { return !fallbackImage_.isNull(); }
  const QImage& fallbackImage() const { return fallbackImage_; }
  // The latest decoded fallback picture, taken up first.
  const QImage& currentFallbackImage() {
    decodeFallbackFrame();
    return fallbackImage_;
  }
  bool nativeVideoActive() const;
  QString waitingText() const;
  QString surfaceLabel() const;
  QString topHintText() const;
  qreal zoomScale() const;
  bool zoomAnimated() const;
  int zoomAnimationMilliseconds() const;
  QString pointerMode() const;
  QString clickMode() const;
  QString controlsMode() const;
  QString sessionTitle() const;
  QString displayModeSymbol() const;
  QString displayModeLabel() const;
  QString pointerModeSymbol() const;
  QString pointerModeLabel() const;
  QString clickModeSymbol() const;
  QString clickModeLabel() const;
  QString controllerClipboardLabel() const;
  QString qualityLabel() const;
  KeyedListModel* qualityChoices() { return &qualityChoices_; }
  QString transportLabel() const;
  KeyedListModel* transportChoices() { return &transportChoices_; }
  bool switcherVisible() const;
  qreal switcherWidth() const;
  qreal switcherHeight() const;

  // A point {x, y} in 0 ... 1 on the host's screen, or null outside the picture.
  Q_INVOKABLE QVariant normalizedPoint(qreal x, qreal y) const;
  // A view of the module by file name; empty while it is not built in.
  Q_INVOKABLE QString viewSource(const QString& file) const;
  Q_INVOKABLE void showTopHint(const QString& text, qreal seconds = 2.0);
  // Counted like the toolbar's own hints (the gesture layer's).
  Q_INVOKABLE void showActionHint(const QString& text);
  Q_INVOKABLE void close();
  Q_INVOKABLE void toggleSwitcher();
  Q_INVOKABLE void closeSwitcher();
  Q_INVOKABLE void copySelection();
  Q_INVOKABLE void pasteClipboard();
  Q_INVOKABLE void toggleDisplayMode();
  Q_INVOKABLE void togglePointerMode();
  Q_INVOKABLE void toggleClickMode();
  Q_INVOKABLE void zoomIn();
  Q_INVOKABLE void zoomOut();
  Q_INVOKABLE void scrollUp();
  Q_INVOKABLE void scrollDown();
  Q_INVOKABLE void selectQuality(const QString& id);
  Q_INVOKABLE void selectTransport(const QString& id);
  // One-finger pan and pinch, from the gesture layer.
  Q_INVOKABLE void updateZoomPan(qreal translationX, qreal translationY);
  Q_INVOKABLE void finishZoomPan(qreal translationX, qreal translationY);
  Q_INVOKABLE void endZoomPan();
  // Keyboard entry opened over the screen with its controls mode: the
  // geometry follows it, and the menus and the switcher close.
  Q_INVOKABLE void keyboardEntryOpened(bool controlsHidden, const QString& controlsMode);
  Q_INVOKABLE void magnificationChanged(qreal magnification);
  Q_INVOKABLE void magnificationEnded(qreal magnification);

  RemoteScreenFullScreen* screen() const { return screen_.get(); }

 Q_SIGNALS:
  // The screen closes: the root view ends the session.
  void closeRequested();
  void zoomAnimatedChanged();
  // A presentation starts: the gestures start afresh.
  void gesturesAppear();
  // The screen goes: the gestures let go of what they hold on the host.
  void gesturesDisappear();
  // The toolbar's menus close.
  void menusClosed();

 protected:
  QVariant shown() const override;

 private:
  void bind();
  void decodeFallbackFrame();
  QString toolbarText(std::string MacControllerToolbarState::*field) const;

  std::unique_ptr<RemoteScreenFullScreen> screen_;
  bool presented_ = false;
  QImage fallbackImage_;
  std::optional<double> darkRatio_;
  void showChoices();
  KeyedListModel qualityChoices_;
  KeyedListModel transportChoices_;
};

// The latest fallback frame, stretched over the item (the item sits at the
// screen's video rectangle).
class RemoteScreenFrameItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(vantrel::RemoteScreenFullScreenObject* screen READ screen WRITE setScreen NOTIFY screenChanged)

 public:
  explicit RemoteScreenFrameItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  RemoteScreenFullScreenObject* screen() const { return screen_; }
  void setScreen(RemoteScreenFullScreenObject* screen);

 Q_SIGNALS:
  void screenChanged();

 private:
  RemoteScreenFullScreenObject* screen_ = nullptr;
  StretchedPicture picture_{*this};
};

void registerRemoteScreenFullScreenTypes();

}  // namespace vantrel
