// A button of the detail screen's sections: a symbol and a title, plain or
// bordered, red for a destructive role.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: button
    property string symbol
    property string title
    property bool destructive: false
    property bool bordered: false
    // Disabled reads as grey, not as a faded blue that is hard to make out.
    readonly property color tint: !enabled ? VantrelStyle.disabledText
                                  : destructive ? VantrelStyle.red : VantrelStyle.accentBlue

    Accessible.name: title
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: label.implicitHeight + topPadding + bottomPadding
    topPadding: bordered ? 6 : 4
    bottomPadding: topPadding
    leftPadding: bordered ? 10 : 0
    rightPadding: leftPadding

    background: Rectangle {
        visible: button.bordered
        radius: 7
        color: Qt.rgba(button.tint.r, button.tint.g, button.tint.b, button.down ? 0.3 : 0.16)
    }

    contentItem: RowLayout {
        id: label
        spacing: 6
        SymbolIcon {
            visible: button.symbol.length > 0
            symbol: button.symbol
            color: button.tint
            size: VantrelStyle.callout.pixelSize
        }
        Text {
            objectName: "section-button-title"
            text: button.title
            textFormat: Text.PlainText
            font: VantrelStyle.callout
            color: button.tint
        }
    }
}
