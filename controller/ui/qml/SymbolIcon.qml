// One glyph of the screens' symbol names, drawn from the icon theme in one
// colour.
import QtQuick
import Vantrel.Controller

SymbolGlyph {
    property int size: 14

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    color: VantrelStyle.primaryText
}
