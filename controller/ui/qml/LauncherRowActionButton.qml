// A row's small button: a symbol and a title; the emphasized one is blue and
// takes the rest of its line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Button {
    id: button
    property string title
    property string systemImage
    property bool emphasized: false
    // What a press does (`action` belongs to the button type).
    property var perform: function() {}

    Layout.fillWidth: emphasized
    implicitHeight: 32
    leftPadding: 9
    rightPadding: 9
    text: title
    onClicked: perform()
    contentItem: RowLayout {
        spacing: 5
        opacity: button.enabled ? 1 : 0.4
        Item { Layout.fillWidth: button.emphasized }
        SymbolIcon {
            symbol: button.systemImage
            size: 12
            color: button.emphasized ? "white" : VantrelStyle.primaryText
        }
        Text {
            text: button.title
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: button.emphasized ? "white" : VantrelStyle.primaryText
        }
        Item { Layout.fillWidth: button.emphasized }
    }
    background: Rectangle {
        radius: 8
        color: button.emphasized ? Qt.rgba(0, 0.569, 1, 0.9) : Qt.rgba(0.922, 0.922, 0.961, 0.12)
        border.width: 1
        border.color: button.emphasized ? Qt.rgba(0, 0.569, 1, 0.5) : Qt.rgba(0.922, 0.922, 0.961, 0.16)
        opacity: button.down ? 0.7 : 1
    }
}
