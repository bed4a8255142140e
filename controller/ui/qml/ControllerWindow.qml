// The live session in the root view's full-screen cover: the session surface
// (the host's screen or a waiting indication) under the floating session
// toolbar. Texts and decisions come from `controllerWindow`
// (ControllerWindow), which the root view holds; closing asks the root view.
import QtQuick
import QtQuick.Controls
import Vantrel.Controller

Rectangle {
    id: root
    color: "black"
    signal closeRequested()

    NativeVideoSurface {
        id: surface
        objectName: "videoSurface"
        anchors.fill: parent
        Accessible.role: Accessible.Graphic
        Accessible.name: "Remote screen"
    }

    Column {
        anchors.centerIn: parent
        spacing: 10
        visible: !surface.videoActive
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
        Item {
            // The display symbol at large-title size, drawn: no default font
            // carries one.
            objectName: "displaySymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40; height: 34
            Rectangle {
                x: 2; y: 2; width: 36; height: 23; radius: 4
                color: "transparent"
                border.width: 3
                border.color: Qt.rgba(1, 1, 1, 0.78)
            }
            Rectangle { x: 18; y: 25; width: 4; height: 5; color: Qt.rgba(1, 1, 1, 0.78) }
            Rectangle { x: 11; y: 29; width: 18; height: 3; radius: 1.5; color: Qt.rgba(1, 1, 1, 0.78) }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: controllerWindow.waitingText
            color: Qt.rgba(1, 1, 1, 0.78)
            font.pixelSize: 16
            Accessible.name: text
        }
    }

    component ToolbarButton: Rectangle {
        property string symbol
        property string label
        property string identifier
        signal pressed()
        width: 32; height: 32
        color: "transparent"
        objectName: identifier
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: identifier
        Accessible.onPressAction: pressed()
        ToolTip.visible: area.containsMouse
        ToolTip.text: label
        Text {
            anchors.centerIn: parent
            text: symbol
            color: Qt.rgba(1, 1, 1, 0.9)
            // fonts-dejavu-core carries every symbol of the toolbar.
            font.family: "DejaVu Sans"
            font.pixelSize: 16
            font.bold: true
        }
        MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: parent.pressed() }
    }
    component Divider: Rectangle { width: 1; height: 24; color: Qt.rgba(1, 1, 1, 0.16) }

    Rectangle {
        id: toolbar
        objectName: "sessionToolbar"
        visible: controllerWindow.liveControl
        x: 12
        y: 30 + 8
        width: parent.width - 24
        height: 46
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.62)
        border.color: Qt.rgba(1, 1, 1, 0.14)
        border.width: 1
        Accessible.role: Accessible.ToolBar
        Accessible.name: "Session toolbar"

        Row {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            ToolbarButton { symbol: "\u2715"; label: "Close"; identifier: "close-remote-screen-button"; onPressed: root.closeRequested() }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: controllerWindow.sessionTitle
                color: Qt.rgba(1, 1, 1, 0.84)
                font.bold: true
                elide: Text.ElideRight
            }
            ToolbarButton { symbol: "\u21c4"; label: "Switch Windows"; identifier: "mac-desktop-switcher-button" }
            ToolbarButton { symbol: "\u2750"; label: "Copy Mac Selection"; identifier: "mac-desktop-copy-selection-button" }
            ToolbarButton { symbol: "\u21a7"; label: "Paste Clipboard"; identifier: "mac-desktop-paste-clipboard-button" }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            ToolbarButton { symbol: "\u2212"; label: "Zoom Out" }
            ToolbarButton { symbol: "+"; label: "Zoom In" }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            ToolbarButton { symbol: "\u2191"; label: "Scroll Up"; onPressed: controllerWindow.scroll(1) }
            ToolbarButton { symbol: "\u2193"; label: "Scroll Down"; onPressed: controllerWindow.scroll(-1) }
        }
    }
}
