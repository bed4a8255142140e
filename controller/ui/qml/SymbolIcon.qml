// One glyph of the screens' symbol names, drawn from the icon theme in one
// colour (the "symbol" image provider).
import QtQuick

Image {
    id: glyph
    property string symbol
    property color color: VantrelStyle.primaryText
    property int size: 14

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    fillMode: Image.PreserveAspectFit
    source: symbol.length > 0 ? "image://symbol/" + encodeURIComponent(symbol) + "/" + String(color).substring(1) : ""
}
