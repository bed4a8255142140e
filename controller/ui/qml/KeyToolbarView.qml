// Special keys sent with whatever modifiers are latched. Each key shows its
// symbol over its name and says what it sends, and the row wraps rather
// than running off the card.
import QtQuick
import QtQuick.Controls
import Vantrel.Controller

Flow {
    id: toolbar
    objectName: "key-toolbar"
    property var model: null
    property var keys: null

    spacing: 8

    PreviewControls {
        id: controls
        app: toolbar.model ? toolbar.model : null
    }

    Repeater {
        model: toolbar.keys
        delegate: Button {
            id: key
            required property var model
            // {name, symbol, label}
            readonly property string label: key.model.label || key.model.name
            objectName: "key-" + key.model.name
            text: label
            Accessible.name: label
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: "Send " + label
            padding: 6
            contentItem: Column {
                spacing: 2
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: key.model.symbol
                    size: 16
                }
                Text {
                    objectName: "key-label"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.max(implicitWidth, 40)
                    horizontalAlignment: Text.AlignHCenter
                    text: key.label
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption
                    color: VantrelStyle.primaryText
                }
            }
            background: Rectangle {
                radius: 8
                color: key.down ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                border.color: Qt.rgba(0.922, 0.922, 0.961, 0.3)
            }
            onClicked: controls.sendKey(key.model.name)
        }
    }
}
