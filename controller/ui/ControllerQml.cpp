#include "controller/ui/ControllerQml.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml>

#include "controller/screens/SymbolIcons.h"
#include "controller/ui/AppProfilesObject.h"
#include "controller/ui/CloudSetupObject.h"
#include "controller/ui/CodexChatFlowsObject.h"
#include "controller/ui/CodexMarkdownObject.h"
#include "controller/ui/CodexProjectsObject.h"
#include "controller/ui/CodexTranscriptObject.h"
#include "controller/ui/CodexWorkspaceObject.h"
#include "controller/ui/CodexWorkspaceShellObject.h"
#include "controller/ui/ConnectionSettingsObject.h"
#include "controller/ui/DeviceDetailObject.h"
#include "controller/ui/DeviceListObject.h"
#include "controller/ui/DeviceSectionObject.h"
#include "controller/ui/DiagnosticsObject.h"
#include "controller/ui/KeyedListModel.h"
#include "controller/ui/LauncherObject.h"
#include "controller/ui/NativeVideoSurfaceItem.h"
#include "controller/ui/RemoteScreenFullScreenObject.h"
#include "controller/ui/RemoteScreenGestureObject.h"
#include "controller/ui/RootViewObject.h"
#include "controller/ui/ScreenPreviewObject.h"

namespace vantrel {
namespace {

// Without a desktop the platform names no theme and no system folders.
void findIconTheme() {
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = data + QStringLiteral("/icons");
    if (!paths.contains(icons)) paths.append(icons);
  }
  QIcon::setThemeSearchPaths(paths);
}

}  // namespace

void prepareControllerQml(QQmlEngine&) {
  static const bool registered = [] {
    findIconTheme();
    qmlRegisterType<NativeVideoSurfaceItem>("Vantrel.Controller", 1, 0, "NativeVideoSurface");
    qmlRegisterType<SymbolGlyphItem>("Vantrel.Controller", 1, 0, "SymbolGlyph");
    registerKeyedListModelType();
    registerSettingsScreenTypes();
    registerDeviceDetailTypes();
    registerRootViewTypes();
    registerCloudSetupTypes();
    registerDiagnosticsTypes();
    registerDeviceListTypes();
    registerDeviceSectionTypes();
    registerAppProfileTypes();
    registerScreenPreviewTypes();
    registerRemoteScreenGestureTypes();
    registerRemoteScreenFullScreenTypes();
    registerLauncherTypes();
    registerCodexWorkspaceTypes();
    registerCodexMarkdownTypes();
    registerCodexTranscriptTypes();
    registerCodexWorkspaceShellTypes();
    registerCodexChatFlowsTypes();
    registerCodexProjectsTypes();
    return true;
  }();
  (void)registered;
}

QString controllerViewSource(const QString& file) {
  const QString path = QStringLiteral(":/vantrel/controller/qml/") + file;
  return QFile::exists(path) ? QStringLiteral("qrc") + path : QString();
}

QImage symbolImage(const QString& symbol, const QColor& color, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const std::string_view name = themeIconName(symbol.toStdString());
  const QString themeName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  const QIcon icon = QIcon::fromTheme(themeName + QStringLiteral("-symbolic"), QIcon::fromTheme(themeName));
  if (icon.isNull() || size.isEmpty()) return image;
  QPainter painter(&image);
  icon.paint(&painter, image.rect());
  // One colour: the glyph's shape in the asked colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

SymbolGlyphItem::SymbolGlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void SymbolGlyphItem::paint(QPainter* painter) {
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
  QImage image = symbolImage(symbol_, color_, pixels);
  image.setDevicePixelRatio(ratio);
  painter->drawImage(QPointF(0, 0), image);
}

void SymbolGlyphItem::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
  Q_EMIT symbolChanged();
}

void SymbolGlyphItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  Q_EMIT colorChanged();
}

}  // namespace vantrel
