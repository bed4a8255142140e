#include "controller/ui/RemoteScreenFullScreenObject.h"

#include "controller/ui/ControllerQml.h"

#include <QGuiApplication>
#include <QPainter>
#include <QtQml>

#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ControllerNotifications.h"
#include "controller/screens/DiagnosticsTexts.h"
#include "controller/screens/RemoteScreenFullScreen.h"
#include "controller/ui/ScreenFrameImage.h"

namespace vantrel {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

std::vector<KeyedListModel::Row> choiceRows(const std::vector<MacControllerToolbarChoice>& choices) {
  std::vector<KeyedListModel::Row> rows;
  for (const auto& choice : choices) {
    rows.push_back({text(choice.id),
                    {{QStringLiteral("id"), text(choice.id)},
                     {QStringLiteral("title"), text(choice.title)},
                     {QStringLiteral("systemImage"), text(choice.systemImage)},
                     {QStringLiteral("isSelected"), choice.isSelected}}});
  }
  return rows;
}

const QStringList kChoiceRoles{QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("systemImage"),
                               QStringLiteral("isSelected")};

}  // namespace

RemoteScreenFullScreenObject::RemoteScreenFullScreenObject(QObject* parent)
    : AppModelBoundObject(parent), qualityChoices_(kChoiceRoles), transportChoices_(kChoiceRoles) {
  connect(this, &AppModelBoundObject::changed, this, &RemoteScreenFullScreenObject::showChoices);
  connect(this, &AppModelBoundObject::appChanged, this, &RemoteScreenFullScreenObject::bind);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (!screen_ || !presented_) return;
    switch (state) {
      case Qt::ApplicationActive: screen_->handleScenePhaseChange(ScenePhase::active); break;
      case Qt::ApplicationInactive: screen_->handleScenePhaseChange(ScenePhase::inactive); break;
      default: screen_->handleScenePhaseChange(ScenePhase::background); break;
    }
  });
}

RemoteScreenFullScreenObject::~RemoteScreenFullScreenObject() = default;

void RemoteScreenFullScreenObject::bind() {
  screen_.reset();
  if (!app()) return;
  RemoteScreenFullScreen::Hooks hooks;
  QPointer<RemoteScreenFullScreenObject> self(this);
  // Each of the screen's calls emits one signal while this face exists.
  using Signal = void (RemoteScreenFullScreenObject::*)();
  const auto emitting = [self](Signal signal) {
    return [self, signal] {
      if (self) Q_EMIT(self->*signal)();
    };
  };
  hooks.closeToRouteList = emitting(&RemoteScreenFullScreenObject::closeRequested);
  hooks.changed = emitting(&RemoteScreenFullScreenObject::changed);
  hooks.zoomAnimatedChanged = emitting(&RemoteScreenFullScreenObject::zoomAnimatedChanged);
  hooks.gesturesAppear = emitting(&RemoteScreenFullScreenObject::gesturesAppear);
  hooks.gesturesDisappear = emitting(&RemoteScreenFullScreenObject::gesturesDisappear);
  hooks.closeMenus = emitting(&RemoteScreenFullScreenObject::menusClosed);
  hooks.switcherVisibilityChanged = [](bool visible) {
    postInputCaptureSuspensionChanged(ControllerNotificationCenter::shared(), visible);
  };
  screen_ = std::make_unique<RemoteScreenFullScreen>(app()->model(), std::move(hooks));
  connect(&ScreenFrameDecoder::of(*app()), &ScreenFrameDecoder::decoded, this,
          &RemoteScreenFullScreenObject::recheckShown, Qt::UniqueConnection);
  decodeFallbackFrame();
  if (presented_) screen_->handleAppear();
  Q_EMIT changed();
}

void RemoteScreenFullScreenObject::setPresented(bool presented) {
  if (presented == presented_) return;
  presented_ = presented;
  if (screen_) {
    if (presented) {
      screen_->handleAppear();
    } else {
      screen_->handleDisappear();
    }
  }
  Q_EMIT changed();
}

void RemoteScreenFullScreenObject::decodeFallbackFrame() {
  // Decoded off the UI thread, with its dark share.
  static const ScreenFramePicture none;
  const ScreenFramePicture& picture = screen_ ? ScreenFrameDecoder::of(*app()).picture() : none;
  if (picture.image.cacheKey() == fallbackImage_.cacheKey()) return;
  fallbackImage_ = picture.image;
  darkRatio_ = picture.darkRatio;
}

QVariant RemoteScreenFullScreenObject::shown() const {
  const_cast<RemoteScreenFullScreenObject*>(this)->decodeFallbackFrame();
  if (!screen_) return QString();
  const auto state = screen_->toolbarState();
  const auto rect = screen_->videoRect();
  QStringList parts{text(state.sessionTitle),
                    text(state.pointerModeLabel),
                    text(state.clickModeLabel),
                    text(state.qualityLabel),
                    text(state.transportLabel),
                    surfaceLabel(),
                    QString::number(state.nativeVideoActive)};
  if (rect) {
    for (double v : {rect->x, rect->y, rect->width, rect->height}) parts.append(QString::number(v));
  }
  parts.append(QString::number(reinterpret_cast<quintptr>(fallbackImage_.constBits())));
  return parts.join(QChar(0x1f));
}

qreal RemoteScreenFullScreenObject::toolbarTop() const { return RemoteScreenFullScreen::kToolbarTop; }
qreal RemoteScreenFullScreenObject::toolbarHeight() const { return RemoteScreenFullScreen::kToolbarHeight; }
qreal RemoteScreenFullScreenObject::pictureTop() const { return RemoteScreenFullScreen::kPictureTop; }
qreal RemoteScreenFullScreenObject::windowWidth() const { return screen_ ? screen_->windowWidth() : 0; }
qreal RemoteScreenFullScreenObject::windowHeight() const { return screen_ ? screen_->windowHeight() : 0; }
void RemoteScreenFullScreenObject::setWindowWidth(qreal width) {
  if (screen_) screen_->setWindowSize(width, screen_->windowHeight());
}
void RemoteScreenFullScreenObject::setWindowHeight(qreal height) {
  if (screen_) screen_->setWindowSize(screen_->windowWidth(), height);
}

bool RemoteScreenFullScreenObject::hasVideoRect() const { return screen_ && screen_->videoRect(); }
QRectF RemoteScreenFullScreenObject::videoRect() const {
  const auto rect = screen_ ? screen_->videoRect() : std::nullopt;
  return rect ? QRectF(rect->x, rect->y, rect->width, rect->height) : QRectF();
}
bool RemoteScreenFullScreenObject::nativeVideoActive() const {
  return app() && app()->model().stream().macControllerNativeVideoActive.peek();
}
QString RemoteScreenFullScreenObject::waitingText() const {
  return QString::fromUtf8(RemoteScreenFullScreen::kWaitingText.data(),
                           static_cast<qsizetype>(RemoteScreenFullScreen::kWaitingText.size()));
}
QString RemoteScreenFullScreenObject::surfaceLabel() const {
  return screen_ ? text(screen_->surfaceLabel(darkRatio_)) : QString();
}
QString RemoteScreenFullScreenObject::topHintText() const {
  return screen_ && screen_->topHintText() ? text(*screen_->topHintText()) : QString();
}
qreal RemoteScreenFullScreenObject::zoomScale() const { return screen_ ? screen_->zoomScale() : 1; }
bool RemoteScreenFullScreenObject::zoomAnimated() const { return screen_ && screen_->zoomAnimated(); }
int RemoteScreenFullScreenObject::zoomAnimationMilliseconds() const {
  return RemoteScreenFullScreen::kZoomAnimationMilliseconds;
}
QString RemoteScreenFullScreenObject::pointerMode() const {
  return app() ? text(std::string(rawValue(app()->model().pointerMode.peek()))) : QString();
}
QString RemoteScreenFullScreenObject::clickMode() const {
  return app() ? text(std::string(rawValue(app()->model().clickMode.peek()))) : QString();
}
QString RemoteScreenFullScreenObject::controlsMode() const {
  return screen_ ? text(std::string(rawValue(screen_->effectiveControlsMode()))) : QStringLiteral("all");
}

QString RemoteScreenFullScreenObject::toolbarText(std::string MacControllerToolbarState::*field) const {
  return screen_ ? text(screen_->toolbarState().*field) : QString();
}
QString RemoteScreenFullScreenObject::sessionTitle() const {
  return toolbarText(&MacControllerToolbarState::sessionTitle);
}
QString RemoteScreenFullScreenObject::displayModeSymbol() const {
  return toolbarText(&MacControllerToolbarState::displayModeSystemImage);
}
QString RemoteScreenFullScreenObject::displayModeLabel() const {
  return toolbarText(&MacControllerToolbarState::displayModeLabel);
}
QString RemoteScreenFullScreenObject::pointerModeSymbol() const {
  return toolbarText(&MacControllerToolbarState::pointerModeSystemImage);
}
QString RemoteScreenFullScreenObject::pointerModeLabel() const {
  return toolbarText(&MacControllerToolbarState::pointerModeLabel);
}
QString RemoteScreenFullScreenObject::clickModeSymbol() const {
  return toolbarText(&MacControllerToolbarState::clickModeSystemImage);
}
QString RemoteScreenFullScreenObject::clickModeLabel() const {
  return toolbarText(&MacControllerToolbarState::clickModeLabel);
}
QString RemoteScreenFullScreenObject::controllerClipboardLabel() const {
  return toolbarText(&MacControllerToolbarState::controllerClipboardLabel);
}
QString RemoteScreenFullScreenObject::qualityLabel() const {
  return toolbarText(&MacControllerToolbarState::qualityLabel);
}
QString RemoteScreenFullScreenObject::transportLabel() const {
  return toolbarText(&MacControllerToolbarState::transportLabel);
}

void RemoteScreenFullScreenObject::showChoices() {
  qualityChoices_.setRows(screen_ ? choiceRows(screen_->toolbarState().qualityChoices)
                                  : std::vector<KeyedListModel::Row>{});
  transportChoices_.setRows(screen_ ? choiceRows(screen_->toolbarState().transportChoices)
                                    : std::vector<KeyedListModel::Row>{});
}
bool RemoteScreenFullScreenObject::switcherVisible() const { return screen_ && screen_->launcherSwitcherVisible(); }
qreal RemoteScreenFullScreenObject::switcherWidth() const {
  return screen_ ? launcherSwitcherPanelSize(screen_->windowWidth(), screen_->windowHeight()).width : 0;
}
qreal RemoteScreenFullScreenObject::switcherHeight() const {
  return screen_ ? launcherSwitcherPanelSize(screen_->windowWidth(), screen_->windowHeight()).height : 0;
}

QVariant RemoteScreenFullScreenObject::normalizedPoint(qreal x, qreal y) const {
  const auto point = screen_ ? screen_->normalizedRemotePoint({x, y}) : std::nullopt;
  if (!point) return QVariant::fromValue(nullptr);
  return QVariantMap{{QStringLiteral("x"), point->x}, {QStringLiteral("y"), point->y}};
}

QString RemoteScreenFullScreenObject::viewSource(const QString& file) const { return controllerViewSource(file); }

void RemoteScreenFullScreenObject::showTopHint(const QString& hint, qreal seconds) {
  if (screen_) screen_->showTopHint(hint.toStdString(), seconds);
}
void RemoteScreenFullScreenObject::showActionHint(const QString& hint) {
  if (screen_) screen_->showActionHint(hint.toStdString());
}
void RemoteScreenFullScreenObject::close() {
  if (screen_) screen_->closeFullScreen();
}
void RemoteScreenFullScreenObject::toggleSwitcher() {
  if (screen_) screen_->toggleSwitcher();
}
void RemoteScreenFullScreenObject::closeSwitcher() {
  if (screen_) screen_->setSwitcherVisible(false);
}
void RemoteScreenFullScreenObject::copySelection() {
  if (screen_) screen_->copySelection();
}
void RemoteScreenFullScreenObject::pasteClipboard() {
  if (screen_) screen_->pasteClipboard();
}
void RemoteScreenFullScreenObject::toggleDisplayMode() {
  if (screen_) screen_->toggleDisplayMode();
}
void RemoteScreenFullScreenObject::togglePointerMode() {
  if (screen_) screen_->togglePointerMode();
}
void RemoteScreenFullScreenObject::toggleClickMode() {
  if (screen_) screen_->toggleClickMode();
}
void RemoteScreenFullScreenObject::zoomIn() {
  if (screen_) screen_->zoomIn();
}
void RemoteScreenFullScreenObject::zoomOut() {
  if (screen_) screen_->zoomOut();
}
void RemoteScreenFullScreenObject::scrollUp() {
  if (screen_) screen_->scrollUp();
}
void RemoteScreenFullScreenObject::scrollDown() {
  if (screen_) screen_->scrollDown();
}
void RemoteScreenFullScreenObject::selectQuality(const QString& id) {
  if (screen_) screen_->selectQuality(id.toStdString());
}
void RemoteScreenFullScreenObject::selectTransport(const QString& id) {
  if (screen_) screen_->selectTransport(id.toStdString());
}
void RemoteScreenFullScreenObject::updateZoomPan(qreal translationX, qreal translationY) {
  if (screen_) screen_->updateZoomPan({translationX, translationY});
}
void RemoteScreenFullScreenObject::finishZoomPan(qreal translationX, qreal translationY) {
  if (screen_) screen_->finishZoomPan({translationX, translationY});
}
void RemoteScreenFullScreenObject::endZoomPan() {
  if (screen_) screen_->endZoomPan();
}
void RemoteScreenFullScreenObject::keyboardEntryOpened(bool controlsHidden, const QString& controlsMode) {
  if (!screen_) return;
  const auto mode = fullScreenControlsModeFromRawValue(controlsMode.toStdString());
  screen_->keyboardEntryOpened(controlsHidden, mode.value_or(FullScreenControlsMode::minimal));
}
void RemoteScreenFullScreenObject::magnificationChanged(qreal magnification) {
  if (screen_) screen_->handleMagnificationChanged(magnification);
}
void RemoteScreenFullScreenObject::magnificationEnded(qreal magnification) {
  if (screen_) screen_->handleMagnificationEnded(magnification);
}

// ---- the fallback frame ----

RemoteScreenFrameItem::RemoteScreenFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void RemoteScreenFrameItem::setScreen(RemoteScreenFullScreenObject* screen) {
  if (screen == screen_) return;
  if (screen_) disconnect(screen_, nullptr, this, nullptr);
  screen_ = screen;
  // A new picture repaints; a size change repaints by itself.
  if (screen_) {
    connect(screen_, &AppModelBoundObject::changed, this, [this] {
      if (screen_ && picture_.differsFrom(screen_->currentFallbackImage())) update();
    });
  }
  update();
  Q_EMIT screenChanged();
}

void RemoteScreenFrameItem::paint(QPainter* painter) {
  if (!screen_ || !screen_->hasFallbackImage()) return;
  // Stretched, not fitted: the item already has the frame's aspect.
  picture_.paint(*painter, QRectF(0, 0, width(), height()), screen_->fallbackImage(), screen_->app());
}

void registerRemoteScreenFullScreenTypes() {
  qmlRegisterType<RemoteScreenFullScreenObject>("Vantrel.Controller", 1, 0, "RemoteScreenFullScreen");
  qmlRegisterType<RemoteScreenFrameItem>("Vantrel.Controller", 1, 0, "RemoteScreenFrame");
}

}  // namespace vantrel
