#include "controller/ui/ScreenPreviewObject.h"

#include <QPainter>
#include <QVariantMap>
#include <QtQml>

#include "controller/model/SupportRoutines.h"
#include "controller/model/VantrelAppModel.h"
#include "controller/screens/ClickModeToolbar.h"
#include "controller/screens/KeyToolbars.h"
#include "controller/ui/ScreenFrameImage.h"
#include "controller/ui/StreamPanelObject.h"

namespace vantrel {
namespace {

QString previewText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<double> coordinate(const std::optional<PreviewPoint>& point, double PreviewPoint::*axis) {
  if (!point) return std::nullopt;
  return (*point).*axis;
}

}  // namespace

// ---- preview ----

ScreenPreviewObject::ScreenPreviewObject(QObject* parent) : AppModelBoundObject(parent) {
  connect(this, &AppModelBoundObject::appChanged, this, [this] {
    if (app()) {
      connect(&ScreenFrameDecoder::of(*app()), &ScreenFrameDecoder::decoded, this, &ScreenPreviewObject::recheckShown,
              Qt::UniqueConnection);
    }
  });
}

void ScreenPreviewObject::setViewWidth(qreal width) {
  if (width == viewWidth_) return;
  viewWidth_ = width;
  Q_EMIT changed();
}

void ScreenPreviewObject::setViewHeight(qreal height) {
  if (height == viewHeight_) return;
  viewHeight_ = height;
  Q_EMIT changed();
}

std::optional<ScreenFrame> ScreenPreviewObject::frame() const {
  return app() ? app()->model().preview().latestScreenFrame.peek() : std::nullopt;
}

const QImage& ScreenPreviewObject::picture() const {
  picture_ = app() ? ScreenFrameDecoder::of(*app()).picture().image : QImage();
  return picture_;
}

bool ScreenPreviewObject::hasPicture() const { return previewCaption(frame()).has_value() && !picture().isNull(); }

QRectF ScreenPreviewObject::pictureRect() const {
  const auto rect = previewPictureRect(viewWidth_, viewHeight_, frame());
  return rect ? QRectF(rect->x, rect->y, rect->width, rect->height) : QRectF();
}

QString ScreenPreviewObject::displaySizeText() const {
  const auto caption = previewCaption(frame());
  return caption ? QString::fromStdString(caption->displaySize) : QString();
}

QString ScreenPreviewObject::byteSizeText() const {
  const auto caption = previewCaption(frame());
  return caption ? QString::fromStdString(caption->byteSize) : QString();
}

QString ScreenPreviewObject::waitingText() const { return previewText(kPreviewWaitingText); }

QString ScreenPreviewObject::sessionEndText() const {
  return app() ? QString::fromStdString(vantrel::sessionEndText(app()->model().sessions().activeSession.peek()))
               : QString();
}

void ScreenPreviewObject::setTrackpadMouseDragActive(bool active) {
  if (active == drag_.trackpadMouseDragActive) return;
  drag_.trackpadMouseDragActive = active;
  Q_EMIT dragStateChanged();
}

QSizeF ScreenPreviewObject::trackpadMouseDragLastTranslation() const {
  return {drag_.trackpadMouseDragLastTranslation.x, drag_.trackpadMouseDragLastTranslation.y};
}

void ScreenPreviewObject::setTrackpadMouseDragLastTranslation(QSizeF translation) {
  const PreviewPoint value{translation.width(), translation.height()};
  if (value == drag_.trackpadMouseDragLastTranslation) return;
  drag_.trackpadMouseDragLastTranslation = value;
  Q_EMIT dragStateChanged();
}

void ScreenPreviewObject::setDirectMouseDragActive(bool active) {
  if (active == drag_.directMouseDragActive) return;
  drag_.directMouseDragActive = active;
  Q_EMIT dragStateChanged();
}

PreviewPointerContext ScreenPreviewObject::context() const {
  if (!app()) return {};
  const VantrelAppModel& model = app()->model();
  return {model.pointerMode.peek(), model.clickMode.peek(), model.preview().latestScreenFrame.peek()};
}

void ScreenPreviewObject::dragChanged(qreal startX, qreal startY, qreal x, qreal y) {
  if (!app()) return;
  run(drag_.changed({{startX, startY}, {x, y}, viewWidth_, viewHeight_}, context()));
}

void ScreenPreviewObject::dragEnded(qreal startX, qreal startY, qreal x, qreal y) {
  if (!app()) return;
  run(drag_.ended({{startX, startY}, {x, y}, viewWidth_, viewHeight_}, context()));
}

void ScreenPreviewObject::disappeared() { run(drag_.disappeared()); }

void ScreenPreviewObject::run(const std::vector<PreviewPointerAction>& actions) {
  Q_EMIT dragStateChanged();
  if (!app()) return;
  VantrelAppModel& model = app()->model();
  const std::string left = "left";
  for (const auto& action : actions) {
    const auto x = coordinate(action.at, &PreviewPoint::x);
    const auto y = coordinate(action.at, &PreviewPoint::y);
    using Kind = PreviewPointerAction::Kind;
    switch (action.kind) {
      case Kind::buttonDown: model.spawn(model.sendPointerButtonDown(x, y, left)); break;
      case Kind::buttonUp: model.spawn(model.sendPointerButtonUp(x, y, left)); break;
      case Kind::dragMoveTo: model.spawn(model.sendPointerDragMove(x, y, std::nullopt, std::nullopt, left)); break;
      case Kind::dragMoveBy:
        model.spawn(model.sendPointerDragMove(std::nullopt, std::nullopt, action.by.x, action.by.y, left));
        break;
      case Kind::clickAtPoint: model.spawn(model.clickAtPoint(*x, *y)); break;
      case Kind::clickInPlace: model.spawn(model.clickInPlace()); break;
      case Kind::dragBetween: model.spawn(model.sendPointerDragBetween(*x, *y, action.to->x, action.to->y)); break;
      case Kind::pointerMove: model.spawn(model.sendPointerMove(action.by.x, action.by.y)); break;
      case Kind::dragDelta: model.spawn(model.sendPointerDragDelta(action.by.x, action.by.y)); break;
    }
  }
}

QVariant ScreenPreviewObject::shown() const {
  const auto current = frame();
  return QVariantList{
      hasPicture(),        pictureRect(),
      displaySizeText(),   byteSizeText(),
      sessionEndText(),    current ? QString::fromStdString(current->id + "\n" + current->capturedAt) : QString(),
      picture().cacheKey()};
}

void ScreenPreviewPictureItem::setPreview(ScreenPreviewObject* preview) {
  if (preview == preview_) return;
  if (preview_) disconnect(preview_, nullptr, this, nullptr);
  preview_ = preview;
  // A new picture repaints; a size change repaints by itself.
  if (preview_) {
    connect(preview_, &ScreenPreviewObject::changed, this, [this] {
      if (preview_ && picture_.differsFrom(preview_->picture())) update();
    });
  }
  Q_EMIT previewChanged();
  update();
}

void ScreenPreviewPictureItem::paint(QPainter* painter) {
  if (!preview_ || preview_->paintedPicture().isNull()) return;
  picture_.paint(*painter, boundingRect(), preview_->paintedPicture(), preview_->app());
}

// ---- controls ----

QString PreviewControlsObject::clickModeText() const {
  return previewText(presentClickMode(app() ? app()->model().clickMode.peek() : ClickMode::click).text);
}
QString PreviewControlsObject::clickModeSymbol() const {
  return previewText(presentClickMode(app() ? app()->model().clickMode.peek() : ClickMode::click).symbol);
}
bool PreviewControlsObject::clickModeEmphasized() const {
  return presentClickMode(app() ? app()->model().clickMode.peek() : ClickMode::click).emphasized;
}
QString PreviewControlsObject::pointerModeText() const {
  return previewText(presentPointerMode(app() ? app()->model().pointerMode.peek() : PointerMode::screen).text);
}
QString PreviewControlsObject::pointerModeSymbol() const {
  return previewText(presentPointerMode(app() ? app()->model().pointerMode.peek() : PointerMode::screen).symbol);
}
bool PreviewControlsObject::pointerModeAccent() const {
  return presentPointerMode(app() ? app()->model().pointerMode.peek() : PointerMode::screen).accent;
}

PreviewControlsObject::PreviewControlsObject(QObject* parent)
    : AppModelBoundObject(parent), scrollNudges_({QStringLiteral("title"), QStringLiteral("symbol")}) {
  std::vector<KeyedListModel::Row> rows;
  for (const auto& nudge : kScrollNudges) {
    rows.push_back(
        {previewText(nudge.title),
         {{QStringLiteral("title"), previewText(nudge.title)}, {QStringLiteral("symbol"), previewText(nudge.symbol)}}});
  }
  scrollNudges_.setRows(std::move(rows));
}

void PreviewControlsObject::clickModeShown() {
  if (app()) resetTransientClickMode(app()->model());
}

void PreviewControlsObject::switchClickMode() {
  if (app()) vantrel::switchClickMode(app()->model());
}

void PreviewControlsObject::togglePointerMode() {
  if (!app()) return;
  VantrelAppModel& model = app()->model();
  model.pointerMode.set(toggledPointerMode(model.pointerMode.peek()));
}

void PreviewControlsObject::scroll(int nudge) {
  if (!app() || nudge < 0 || nudge >= static_cast<int>(kScrollNudges.size())) return;
  const ScrollNudge& chosen = kScrollNudges[static_cast<std::size_t>(nudge)];
  app()->model().spawn(app()->model().sendScroll(chosen.deltaX, chosen.deltaY));
}

void PreviewControlsObject::sendKey(const QString& key) {
  if (app()) app()->model().spawn(app()->model().sendKeyWithActiveModifiers(key.toStdString()));
}

QVariant PreviewControlsObject::shown() const {
  return QVariantList{clickModeText(), clickModeEmphasized(), pointerModeText()};
}

// ---- modifiers ----

namespace {

std::vector<std::pair<std::string, std::string>> modifierPairs(const QVariantList& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const QVariant& entry : list) {
    const QVariantMap modifier = entry.toMap();
    const QString name = modifier.value(QStringLiteral("name")).toString();
    if (!name.isEmpty()) {
      pairs.emplace_back(name.toStdString(), modifier.value(QStringLiteral("label")).toString().toStdString());
    }
  }
  return pairs;
}

}  // namespace

void ModifierToolbarObject::setModifiers(const QVariantList& modifiers) {
  if (modifiers == modifiers_) return;
  modifiers_ = modifiers;
  Q_EMIT changed();
}

ModifierToolbarObject::ModifierToolbarObject(QObject* parent)
    : AppModelBoundObject(parent),
      buttons_({QStringLiteral("name"), QStringLiteral("label"), QStringLiteral("latched")}) {
  connect(this, &AppModelBoundObject::changed, this, &ModifierToolbarObject::showButtons);
}

void ModifierToolbarObject::showButtons() {
  buttons_.setRows(KeyedListModel::rowsOf(buttonList(), QStringLiteral("name")));
}

QVariantList ModifierToolbarObject::buttonList() const {
  const std::vector<std::string> none;
  const auto toolbar =
      presentModifierToolbar(modifierPairs(modifiers_), app() ? app()->model().activeModifiers.peek() : none);
  QVariantList list;
  for (const auto& button : toolbar.buttons) {
    list.append(QVariantMap{{QStringLiteral("name"), QString::fromStdString(button.name)},
                            {QStringLiteral("label"), QString::fromStdString(button.label)},
                            {QStringLiteral("latched"), button.latched}});
  }
  return list;
}

bool ModifierToolbarObject::clearEnabled() const {
  return app() && presentModifierToolbar({}, app()->model().activeModifiers.peek()).clearEnabled;
}

void ModifierToolbarObject::toggle(const QString& name) {
  if (app()) app()->model().toggleModifier(name.toStdString());
}

void ModifierToolbarObject::clear() {
  if (app()) app()->model().activeModifiers.set({});
}

QVariant ModifierToolbarObject::shown() const { return QVariantList{buttonList(), clearEnabled()}; }

void registerScreenPreviewTypes() {
  qmlRegisterType<ScreenPreviewObject>("Vantrel.Controller", 1, 0, "ScreenPreview");
  qmlRegisterType<ScreenPreviewPictureItem>("Vantrel.Controller", 1, 0, "ScreenPreviewPicture");
  qmlRegisterType<PreviewControlsObject>("Vantrel.Controller", 1, 0, "PreviewControls");
  qmlRegisterType<ModifierToolbarObject>("Vantrel.Controller", 1, 0, "ModifierToolbar");
  qmlRegisterType<StreamPanelObject>("Vantrel.Controller", 1, 0, "StreamPanel");
}

}  // namespace vantrel
