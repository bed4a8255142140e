// The quality and transport menus side by side, and the live transport
// under them at the trailing edge.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: streamPanel
    objectName: "stream-control-panel"
    property var model: null
    spacing: 8

    StreamPanel {
        id: panel
        app: streamPanel.model
    }

    component MenuButton: DetailActionButton {
        id: menuButton
        property var choices: null
        signal chosen(string identifier)
        Layout.topMargin: 0
        onClicked: menu.open()
        Menu {
            id: menu
            objectName: menuButton.objectName + "-menu"
            y: menuButton.height
            // As wide as its widest choice, so no title runs off the popup.
            width: {
                let widest = menuButton.width
                for (let i = 0; i < count; ++i) {
                    const entry = itemAt(i)
                    if (entry) widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
                }
                return widest
            }
            background: Rectangle {
                implicitWidth: 200
                radius: 10
                color: "#2c2c2e"
                border.color: Qt.rgba(1, 1, 1, 0.14)
            }
            Repeater {
                model: menuButton.choices
                delegate: MenuItem {
                    id: choice
                    required property var model
                    objectName: "choice-" + model.identifier
                    text: model.title
                    property string systemImage: model.systemImage
                    property bool isSelected: model.isSelected
                    contentItem: Row {
                        spacing: 8
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: choice.model.systemImage
                            size: 14
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: choice.model.title
                            textFormat: Text.PlainText
                            font: VantrelStyle.callout
                            color: VantrelStyle.primaryText
                        }
                    }
                    onTriggered: menuButton.chosen(choice.model.identifier)
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        MenuButton {
            objectName: "quality-menu-button"
            title: panel.qualityLabel
            symbol: panel.qualitySymbol
            choices: panel.qualityChoices
            onChosen: identifier => panel.selectQuality(identifier)
        }
        MenuButton {
            objectName: "video-transport-menu-button"
            title: panel.transportLabel
            symbol: panel.transportSymbol
            choices: panel.transportChoices
            onChosen: identifier => panel.selectTransport(identifier)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Item { Layout.fillWidth: true }
        SymbolIcon {
            symbol: "clock"
            size: 12
            color: VantrelStyle.secondaryText
        }
        Text {
            objectName: "stream-live-transport"
            text: panel.liveTransportLine
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
