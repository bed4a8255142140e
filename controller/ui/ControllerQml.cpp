#include "controller/ui/ControllerQml.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QStandardPaths>
#include <QUrl>
#include <QtQml>

#include "controller/screens/SymbolIcons.h"
#include "controller/ui/NativeVideoSurfaceItem.h"

namespace vantrel {
namespace {

class SymbolImageProvider final : public QQuickImageProvider {
 public:
  SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {
    // Without a desktop the platform names no theme and no system folders.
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

  QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override {
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString symbol = QUrl::fromPercentEncoding(id.left(slash < 0 ? id.size() : slash).toUtf8());
    const QColor color(QLatin1Char('#') + (slash < 0 ? QStringLiteral("ffffff") : id.mid(slash + 1)));
    const QSize extent = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(16, 16);
    const std::string_view name = themeIconName(symbol.toStdString());
    const QString themeName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QIcon icon = QIcon::fromTheme(themeName + QStringLiteral("-symbolic"), QIcon::fromTheme(themeName));
    QPixmap pixmap(extent);
    pixmap.fill(Qt::transparent);
    if (!icon.isNull()) {
      QPainter painter(&pixmap);
      icon.paint(&painter, QRect(QPoint(0, 0), extent));
      // One colour: the glyph's shape in the asked colour.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pixmap.rect(), color.isValid() ? color : QColor(Qt::white));
    }
    if (size) *size = extent;
    return pixmap;
  }
};

}  // namespace

void prepareControllerQml(QQmlEngine& engine) {
  static const int registered =
      qmlRegisterType<NativeVideoSurfaceItem>("Vantrel.Controller", 1, 0, "NativeVideoSurface");
  (void)registered;
  if (!engine.imageProvider(QStringLiteral("symbol"))) {
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
  }
}

}  // namespace vantrel
