// Pins or unpins a launcher entry; its accessible name is what a press does.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: button
    objectName: "pin-toggle-button"
    property var launcher
    property bool isPinned: false
    // What a press does (`action` belongs to the button type).
    property var perform: function() {}

    implicitHeight: 32
    leftPadding: 9
    rightPadding: 9
    text: launcher ? launcher.pinTitle(isPinned) : ""
    Accessible.name: launcher ? launcher.pinAccessibilityLabel(isPinned) : ""
    onClicked: perform()
    contentItem: RowLayout {
        spacing: 5
        SymbolIcon {
            symbol: button.launcher ? button.launcher.pinSymbol(button.isPinned) : ""
            size: 12
            color: button.isPinned ? VantrelStyle.accentBlue : VantrelStyle.primaryText
        }
        Text {
            text: button.text
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: button.isPinned ? VantrelStyle.accentBlue : VantrelStyle.primaryText
        }
    }
    background: Rectangle {
        radius: 8
        color: button.isPinned ? Qt.rgba(0, 0.569, 1, 0.16) : Qt.rgba(0.922, 0.922, 0.961, 0.12)
        border.width: 1
        border.color: button.isPinned ? Qt.rgba(0, 0.569, 1, 0.42) : Qt.rgba(0.922, 0.922, 0.961, 0.16)
    }
}
