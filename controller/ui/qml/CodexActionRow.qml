// One action of the Codex actions panel: its symbol and title, leading.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Item {
    id: row
    property string title
    property string symbol
    signal activated()

    implicitHeight: Math.max(32, line.implicitHeight)
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: activated()

    RowLayout {
        id: line
        anchors.fill: parent
        spacing: 8
        SymbolIcon { symbol: row.symbol; size: 13; color: Qt.rgba(1, 1, 1, 0.84) }
        Text {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: Qt.rgba(1, 1, 1, 0.84)
            elide: Text.ElideRight
        }
    }
    TapHandler { onTapped: row.activated() }
}
