// One prompt this screen sent or pasted into Codex, by its place in the
// workspace's history: the prompt in full, then how it went and when.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: bubble
    objectName: "codex-command-event-bubble"
    property var workspace
    property var app
    property int eventIndex: -1
    property color codexAccent: VantrelStyle.codexAccent

    visible: event.present
    spacing: 6

    CodexCommandEvent {
        id: event
        workspace: bubble.workspace ? bubble.workspace : null
        index: bubble.eventIndex
    }

    Rectangle {
        objectName: "codex-command-event-prompt"
        Layout.fillWidth: true
        implicitHeight: promptText.implicitHeight + 22
        radius: 8
        color: Qt.rgba(bubble.codexAccent.r, bubble.codexAccent.g, bubble.codexAccent.b, 0.16)
        Text {
            id: promptText
            x: 11
            y: 11
            width: parent.width - 22
            text: event.prompt
            textFormat: Text.PlainText
            font: VantrelStyle.callout
            color: "white"
            wrapMode: Text.Wrap
        }
    }

    RowLayout {
        objectName: "codex-command-event-status"
        Layout.alignment: Qt.AlignRight
        Accessible.name: event.status
        Accessible.description: event.time
        spacing: 4
        SymbolIcon {
            symbol: event.symbol
            color: Qt.rgba(1, 1, 1, 0.52)
            size: VantrelStyle.caption2.pixelSize
        }
        Text {
            objectName: "codex-command-event-status-text"
            text: event.status
            textFormat: Text.PlainText
            font.pixelSize: VantrelStyle.caption2.pixelSize
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.52)
        }
        Text {
            objectName: "codex-command-event-time"
            text: event.time
            textFormat: Text.PlainText
            font.pixelSize: VantrelStyle.caption2.pixelSize
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.52)
        }
    }
}
