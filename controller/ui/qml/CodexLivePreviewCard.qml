// The live desktop card's content: its header with the expand button, then
// the session's live preview at the given height.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Column {
    id: card
    objectName: "codex-live-preview"
    property var workspace
    property var app
    property real previewHeight: 190

    spacing: 10

    RowLayout {
        width: parent.width
        spacing: 8
        SymbolIcon { symbol: "display"; size: 14; color: "white" }
        Text {
            text: "Live Desktop"
            textFormat: Text.PlainText
            font: VantrelStyle.semibold14
            color: "white"
        }
        Item { Layout.fillWidth: true }
        CodexIconButton {
            objectName: "codex-open-live"
            implicitWidth: 30
            implicitHeight: 28
            symbol: "arrow.up.left.and.arrow.down.right"
            size: 12
            iconColor: Qt.rgba(1, 1, 1, 0.72)
            label: "Open Live Desktop"
            onActivated: if (card.workspace) card.workspace.selectedTab = "live"
        }
    }
    Rectangle {
        width: parent.width
        height: card.previewHeight
        radius: 8
        color: "transparent"
        clip: true
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        ScreenPreviewView {
            anchors.fill: parent
            anchors.margins: 1
            model: card.app ? card.app : null
            trackpadMouseDragActive: false
            directMouseDragActive: false
        }
    }
}
