// Every pinned item as a tile in a strip that scrolls sideways; nothing at
// all without pins. A tile focuses its item; its menu unpins it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: dock
    objectName: "pinned-launcher-dock"
    property var launcher

    visible: launcher ? launcher.dock.count > 0 : false
    spacing: 9
    Layout.topMargin: visible ? 6 : 0
    Layout.bottomMargin: visible ? 6 : 0

    RowLayout {
        spacing: 8
        SymbolIcon { symbol: "pin.fill"; size: 14; color: VantrelStyle.accentBlue }
        Text {
            text: dock.launcher ? dock.launcher.texts.pinned : ""
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: VantrelStyle.primaryText
        }
        Item { Layout.fillWidth: true }
    }
    Flickable {
        Layout.fillWidth: true
        Layout.preferredHeight: 76
        contentWidth: tiles.implicitWidth
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: tiles
            y: 1
            spacing: 8
            Repeater {
                model: dock.launcher ? dock.launcher.dock : null
                delegate: Button {
                    id: tile
                    objectName: "pinned-launcher-button"
                    required property var model
                    width: 118
                    height: 74
                    padding: 9
                    flat: true
                    text: tile.model.title
                    opacity: tile.model.opacity
                    onClicked: dock.launcher.focusPinned(tile.model.id, false)
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: menu.popup()
                    }
                    onPressAndHold: menu.popup()
                    Menu {
                        id: menu
                        MenuItem {
                            objectName: "pinned-launcher-unpin"
                            text: "Unpin"
                            onTriggered: dock.launcher.unpin(tile.model.id)
                        }
                    }
                    background: Rectangle {
                        radius: 8
                        color: Qt.rgba(0.922, 0.922, 0.961, tile.model.live ? 0.1 : 0.06)
                        border.width: 1
                        border.color: tile.model.active ? Qt.rgba(0.188, 0.82, 0.345, 0.55)
                                                            : Qt.rgba(0.922, 0.922, 0.961, 0.14)
                    }
                    contentItem: ColumnLayout {
                        spacing: 5
                        RowLayout {
                            spacing: 7
                            SymbolIcon {
                                symbol: tile.model.symbol
                                size: 16
                                color: tile.model.live ? VantrelStyle.accentBlue : VantrelStyle.secondaryText
                            }
                            Item { Layout.fillWidth: true }
                            SymbolIcon {
                                visible: tile.model.active
                                symbol: "smallcircle.filled.circle"
                                size: 10
                                color: VantrelStyle.accentGreen
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: tile.model.title
                            textFormat: Text.PlainText
                            font: VantrelStyle.captionSemibold
                            color: VantrelStyle.primaryText
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            visible: tile.model.subtitle !== ""
                            text: tile.model.subtitle
                            textFormat: Text.PlainText
                            font: VantrelStyle.caption2
                            color: VantrelStyle.secondaryText
                            elide: Text.ElideRight
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
        }
    }
}
