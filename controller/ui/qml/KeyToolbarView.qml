// Special keys sent with whatever modifiers are latched, in a row that
// scrolls sideways.
import QtQuick
import QtQuick.Controls
import Vantrel.Controller

ScrollView {
    id: toolbar
    objectName: "key-toolbar"
    property var model: null
    property var keys: []

    implicitHeight: row.implicitHeight
    contentWidth: row.implicitWidth
    ScrollBar.horizontal.policy: ScrollBar.AsNeeded

    PreviewControls {
        id: controls
        app: toolbar.model ? toolbar.model : null
    }

    Row {
        id: row
        spacing: 8
        Repeater {
            model: toolbar.keys
            delegate: Button {
                required property var modelData
                objectName: "key-" + modelData[0]
                Accessible.name: modelData[0]
                padding: 6
                contentItem: Item {
                    implicitWidth: 32
                    implicitHeight: 28
                    SymbolIcon {
                        anchors.centerIn: parent
                        symbol: modelData[1]
                        size: 16
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.color: Qt.rgba(0.922, 0.922, 0.961, 0.3)
                }
                onClicked: controls.sendKey(modelData[0])
            }
        }
    }
}
