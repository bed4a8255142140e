// A reason the host cannot start yet: a coloured symbol and the message,
// wrapped onto as many lines as it needs.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property string symbol
    property color accent: VantrelStyle.orange
    property string message

    Layout.fillWidth: true
    spacing: 10

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        symbol: parent.symbol
        color: parent.accent
        size: 16
    }
    Text {
        Layout.fillWidth: true
        text: parent.message
        textFormat: Text.PlainText
        font: VantrelStyle.callout
        color: VantrelStyle.secondaryText
        wrapMode: Text.Wrap
    }
}
