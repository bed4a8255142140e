// The "Pinned" card above the projects: the first ten pinned conversations
// the search keeps, and the count of all of them. Absent when none is kept.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: card
    objectName: "codex-pinned-conversations"
    property var workspace
    property var app
    property color accent: VantrelStyle.codexAccent
    property color panel: VantrelStyle.codexPanel

    readonly property var rows: face.pinnedRows
    visible: rows.count > 0
    implicitWidth: 320
    implicitHeight: visible ? column.implicitHeight + 24 : 0
    Layout.fillWidth: true
    radius: 8
    color: panel
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.1)

    CodexProjects {
        id: face
        part: "pinned"
        app: card.app ? card.app : null
        workspace: card.workspace ? card.workspace : null
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon { symbol: "pin.fill"; size: 13; color: "white" }
            Text {
                text: "Pinned"
                textFormat: Text.PlainText
                font: VantrelStyle.semibold14
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "codex-pinned-count"
                text: face.pinned.total || ""
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: Qt.rgba(1, 1, 1, 0.58)
            }
        }
        // Rows come and go by session: a positioner takes a removed one at
        // once, where a layout can still hold it through its pass.
        Column {
            id: rowColumn
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: card.rows
                CodexConversationRow {
                    required property var model
                    width: rowColumn.width
                    workspace: card.workspace
                    app: card.app
                    row: model
                    accent: card.accent
                }
            }
        }
    }
}
