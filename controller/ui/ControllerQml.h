#pragma once
// What every QML engine of the controller's screens needs before it loads
// one: the module "Vantrel.Controller" with the session surface and the
// glyph item that draws the screens' symbols from the icon theme.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

class QQmlEngine;

namespace vantrel {

void prepareControllerQml(QQmlEngine& engine);

// The address of one of the screens' QML files; empty when this build has no
// such file, so a Loader of a view still to come stays empty and quiet.
QString controllerViewSource(const QString& file);

// The theme icon of `symbol` in one colour, `size` device pixels square;
// transparent when the theme has none.
QImage symbolImage(const QString& symbol, const QColor& color, QSize size);

// "SymbolGlyph": a symbol drawn straight into the scene, filling the item.
class SymbolGlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit SymbolGlyphItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 Q_SIGNALS:
  void symbolChanged();
  void colorChanged();

 private:
  QString symbol_;
  QColor color_ = Qt::white;
};

}  // namespace vantrel
