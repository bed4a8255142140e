// The live tab: the desktop status strip above the live desktop card.
import QtQuick
import Vantrel.Controller

Column {
    id: panel
    objectName: "codex-live-desktop-panel"
    property var workspace
    property var app
    property bool landscape: false
    property real previewHeight: 360

    spacing: 12

    Flickable {
        objectName: "codex-status-strip"
        width: parent.width
        height: strip.implicitHeight
        contentWidth: strip.implicitWidth
        contentHeight: strip.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        CodexStatusTiles {
            id: strip
            workspace: panel.workspace
            app: panel.app
        }
    }
    CodexPanelCard {
        objectName: "codex-live-desktop-card"
        width: parent.width
        CodexLivePreviewCard {
            width: parent.width
            workspace: panel.workspace
            app: panel.app
            previewHeight: panel.previewHeight
        }
    }
}
