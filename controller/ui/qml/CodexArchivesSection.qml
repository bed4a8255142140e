// Archived conversations, read from the host only when the section is first
// opened; opened, the archived projects as cards, filtered by the search.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    objectName: "codex-archives-section"
    property var workspace
    property var app
    property color accent: VantrelStyle.codexAccent

    readonly property var archives: face.archives
    Layout.fillWidth: true
    spacing: 8

    CodexProjects {
        id: face
        part: "archives"
        app: section.app ? section.app : null
        workspace: section.workspace ? section.workspace : null
    }

    AbstractButton {
        objectName: "codex-archives-row"
        Layout.fillWidth: true
        implicitHeight: Math.max(48, header.implicitHeight + 12)
        leftPadding: 9
        rightPadding: 9
        Accessible.role: Accessible.Button
        Accessible.name: section.archives.accessibilityLabel || ""
        Accessible.description: section.archives.detail || ""
        onClicked: face.toggleArchives()
        background: Rectangle {
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.045)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.06)
        }
        contentItem: RowLayout {
            id: header
            spacing: 8
            SymbolIcon {
                Layout.preferredWidth: 18
                symbol: section.archives.chevronSymbol || ""
                size: 12
                color: Qt.rgba(1, 1, 1, 0.58)
            }
            SymbolIcon { symbol: "archivebox"; size: 14; color: "white" }
            Text {
                text: "Archives"
                textFormat: Text.PlainText
                font: VantrelStyle.semibold14
                color: "white"
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                objectName: "codex-archives-progress"
                visible: section.archives.loading === true
                running: visible
                implicitWidth: 16
                implicitHeight: 16
            }
            Text {
                objectName: "codex-archives-count"
                text: section.archives.detail || ""
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 11, weight: Font.DemiBold })
                color: Qt.rgba(1, 1, 1, 0.54)
                maximumLineCount: 1
                Accessible.name: text
                Accessible.description: text
            }
            Rectangle {
                objectName: "codex-archives-action-button"
                implicitWidth: action.implicitWidth + 16
                implicitHeight: 30
                radius: 7
                color: Qt.rgba(section.accent.r, section.accent.g, section.accent.b, 0.12)
                Text {
                    id: action
                    anchors.centerIn: parent
                    text: section.archives.actionTitle || ""
                    textFormat: Text.PlainText
                    font: VantrelStyle.captionSemibold
                    color: section.accent
                }
            }
        }
    }

    EmptyLauncherRow {
        objectName: "codex-archives-placeholder"
        visible: section.archives.content === "loading" || section.archives.content === "empty"
        Layout.fillWidth: true
        opacity: 0.7
        systemImage: section.archives.placeholderSymbol || ""
        title: section.archives.placeholderTitle || ""
        Accessible.name: title
    }

    Repeater {
        // Keyed cards: a changed project touches its own card.
        model: section.archives.content === "projects" ? face.archiveCards : null
        CodexProjectCard {
            id: projectCard
            required property var model
            required property int index
            order: projectCard.index
            workspace: section.workspace
            app: section.app
            card: projectCard.model
            projects: face
            accent: section.accent
        }
    }
}
