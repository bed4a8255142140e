// A choice chip of the Codex workspace (tabs, text sizes): the chosen one on
// the accent, the others outlined.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: chip
    property string title
    property string symbol
    property bool selected: false
    property string value
    property color accent: VantrelStyle.codexAccent
    property real idleOpacity: 0.76
    signal activated()

    implicitHeight: 34
    radius: 8
    color: selected ? accent : Qt.rgba(1, 1, 1, 0.07)
    // A new choice eases in over 0.16 s.
    Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.InOutQuad } }
    border.width: selected ? 0 : 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: value
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: activated()

    RowLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, chip.width - 8)
        spacing: 5
        SymbolIcon {
            // The title comes first: a chip too narrow for both drops the
            // symbol rather than cut the title.
            visible: chip.width - 8 >= chipTitle.implicitWidth + 17
            symbol: chip.symbol
            size: 12
            color: chip.selected ? "black" : Qt.rgba(1, 1, 1, chip.idleOpacity)
        }
        Text {
            id: chipTitle
            Layout.fillWidth: true
            text: chip.title
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: chip.selected ? "black" : Qt.rgba(1, 1, 1, chip.idleOpacity)
            elide: Text.ElideRight
        }
    }
    TapHandler { onTapped: chip.activated() }
}
