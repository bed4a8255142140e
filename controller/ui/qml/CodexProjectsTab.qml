// The projects tab: the projects card, then the Codex windows card.
import QtQuick

Column {
    id: tab
    objectName: "codex-projects-tab"
    property var workspace
    property var app
    property bool landscape: false

    spacing: 12

    CodexProjectsCard { width: parent.width; workspace: tab.workspace; app: tab.app }
    CodexPanelCard {
        objectName: "codex-windows-card"
        width: parent.width
        CodexWindowsList { width: parent.width; workspace: tab.workspace; app: tab.app }
    }
}
