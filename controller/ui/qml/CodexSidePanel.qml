// The landscape side column: the live desktop, the Codex windows and the
// projects.
import QtQuick

Column {
    id: side
    objectName: "codex-side-panel"
    property var workspace
    property var app

    spacing: 12
    bottomPadding: 2

    CodexPanelCard {
        objectName: "codex-side-live-card"
        width: parent.width
        CodexLivePreviewCard {
            width: parent.width
            workspace: side.workspace
            app: side.app
            previewHeight: 190
        }
    }
    CodexPanelCard {
        objectName: "codex-windows-card"
        width: parent.width
        CodexWindowsList { width: parent.width; workspace: side.workspace; app: side.app }
    }
    CodexProjectsCard { width: parent.width; workspace: side.workspace; app: side.app }
}
