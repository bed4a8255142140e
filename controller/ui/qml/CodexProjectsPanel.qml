// The projects card's content: the count, the search, the loading or empty
// state with the snapshot's diagnostic line, the pinned card, one card per
// project, and the archives below them.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: panelView
    objectName: "codex-projects-panel-view"
    property var workspace
    property var app
    property color accent: VantrelStyle.codexAccent
    property color panelStrong: VantrelStyle.codexPanelStrong

    readonly property var panel: face.panel
    Layout.fillWidth: true
    spacing: 10

    CodexProjects {
        id: face
        part: "projects"
        app: panelView.app ? panelView.app : null
        workspace: panelView.workspace ? panelView.workspace : null
    }

    Item {
        objectName: "codex-projects-panel"
        Layout.preferredWidth: 0
        Layout.preferredHeight: 0
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        SymbolIcon { symbol: "folder"; size: 14; color: "white" }
        Text {
            text: "Projects"
            textFormat: Text.PlainText
            font: VantrelStyle.semibold14
            color: "white"
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "codex-projects-count"
            text: panelView.panel.countText || ""
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: Qt.rgba(1, 1, 1, 0.58)
            Accessible.name: text
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 38
        radius: 8
        color: panelView.panelStrong
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 8
            SymbolIcon { symbol: "magnifyingglass"; size: 13; color: Qt.rgba(1, 1, 1, 0.58) }
            TextField {
                objectName: "codex-projects-search-field"
                Layout.fillWidth: true
                placeholderText: "Search projects or conversations"
                text: panelView.workspace ? panelView.workspace.sessionSearch : ""
                onTextEdited: if (panelView.workspace) panelView.workspace.sessionSearch = text
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                color: "white"
                placeholderTextColor: VantrelStyle.placeholderText
                background: Item {}
            }
        }
    }

    ColumnLayout {
        objectName: panelView.panel.content === "empty" ? "codex-projects-empty" : "codex-projects-loading"
        visible: panelView.panel.content === "loading" || panelView.panel.content === "empty"
        Layout.fillWidth: true
        spacing: 8
        opacity: 0.7
        EmptyLauncherRow {
            objectName: "codex-projects-placeholder"
            Layout.fillWidth: true
            systemImage: panelView.panel.placeholderSymbol || ""
            title: panelView.panel.placeholderTitle || ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "codex-projects-diagnostic"
                Layout.fillWidth: true
                text: panelView.panel.summaryText || ""
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 11, weight: Font.DemiBold })
                color: panelView.panel.summaryOrange ? VantrelStyle.orange : Qt.rgba(1, 1, 1, 0.52)
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "codex-projects-warning"
                Layout.fillWidth: true
                visible: (panelView.panel.warning || "") !== ""
                text: panelView.panel.warning || ""
                textFormat: Text.PlainText
                font: VantrelStyle.caption2
                color: Qt.rgba(1, 0.624, 0.039, 0.84)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }

    CodexPinnedConversations {
        visible: panelView.panel.content === "projects" && rows.count > 0
        workspace: panelView.workspace
        app: panelView.app
        accent: panelView.accent
    }

    Repeater {
        // Keyed cards: a changed project touches its own card.
        model: panelView.panel.content === "projects" ? face.projectCards : null
        CodexProjectCard {
            id: projectCard
            required property var model
            required property int index
            order: projectCard.index
            workspace: panelView.workspace
            app: panelView.app
            card: projectCard.model
            projects: face
            accent: panelView.accent
        }
    }

    CodexArchivesSection {
        Layout.bottomMargin: 56
        workspace: panelView.workspace
        app: panelView.app
        accent: panelView.accent
    }
}
