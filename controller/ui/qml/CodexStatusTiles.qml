// The desktop at a glance: the Mac tile and the focused-window tile.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Row {
    id: tiles
    objectName: "codex-status-tiles"
    property var workspace
    property var app

    spacing: 9
    topPadding: 1
    bottomPadding: 1

    CodexDesktop {
        id: desktop
        app: tiles.app ? tiles.app : null
        workspace: tiles.workspace ? tiles.workspace : null
    }

    function tint(name) {
        if (name === "green") return VantrelStyle.accentGreen
        if (name === "blue") return VantrelStyle.blue
        return VantrelStyle.codexAccent
    }

    Repeater {
        model: [desktop.macTile, desktop.windowTile]
        delegate: Rectangle {
            id: tile
            required property var modelData
            required property int index
            objectName: index === 0 ? "codex-mac-tile" : "codex-window-tile"
            readonly property color tileColour: tiles.tint(modelData.colour)
            width: 210 + 22
            height: content.implicitHeight + 22
            radius: 8
            color: VantrelStyle.codexPanel
            border.width: 1
            border.color: Qt.rgba(tileColour.r, tileColour.g, tileColour.b, 0.18)
            ColumnLayout {
                id: content
                x: 11
                y: 11
                width: 210
                spacing: 6
                RowLayout {
                    spacing: 6
                    SymbolIcon { symbol: tile.modelData.symbol; size: 13; color: tile.tileColour }
                    Text {
                        text: tile.modelData.label
                        textFormat: Text.PlainText
                        font: VantrelStyle.captionSemibold
                        color: Qt.rgba(1, 1, 1, 0.56)
                    }
                    Item { Layout.fillWidth: true }
                }
                Text {
                    objectName: tile.objectName + "-title"
                    Layout.fillWidth: true
                    text: tile.modelData.title
                    textFormat: Text.PlainText
                    font: VantrelStyle.calloutSemibold
                    color: "white"
                    elide: Text.ElideRight
                }
                Text {
                    objectName: tile.objectName + "-detail"
                    Layout.fillWidth: true
                    text: tile.modelData.detail
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption2
                    color: Qt.rgba(1, 1, 1, 0.52)
                    elide: Text.ElideRight
                }
            }
        }
    }
}
