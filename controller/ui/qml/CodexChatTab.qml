// The chat tab: the new-conversation banner, the conversation context card,
// the prompt starters, then the chat column with the conversation, the empty
// state and the prompts this screen sent.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: tab
    objectName: "codex-chat-tab"
    property var workspace
    property var app
    property bool landscape: false

    readonly property color panelStrong: VantrelStyle.codexPanelStrong
    readonly property color codexAccent: VantrelStyle.codexAccent

    spacing: 12

    CodexWorkspaceShell {
        id: shell
        app: tab.app ? tab.app : null
        workspace: tab.workspace ? tab.workspace : null
    }

    // Bound, not copied: the screen's model may come after the areas load.
    function hand(item) {
        item.workspace = Qt.binding(() => tab.workspace)
        item.app = Qt.binding(() => tab.app)
    }

    Loader {
        objectName: "codex-banner-slot"
        Layout.fillWidth: true
        active: !!tab.workspace && tab.workspace.newSessionProjectId !== ""
        visible: active
        source: shell.viewSource("CodexConversationBanner.qml")
        onLoaded: tab.hand(item)
    }
    Loader {
        objectName: "codex-context-slot"
        Layout.fillWidth: true
        source: shell.viewSource("CodexContextCard.qml")
        onLoaded: tab.hand(item)
    }
    CodexPanelCard {
        objectName: "codex-starters-card"
        Layout.fillWidth: true
        spacing: 8
        Loader {
            width: parent.width
            source: shell.viewSource("CodexPromptStarters.qml")
            onLoaded: tab.hand(item)
        }
    }
    CodexPanelCard {
        objectName: "codex-chat-column"
        Layout.fillWidth: true
        spacing: 11

        RowLayout {
            width: parent.width
            spacing: 8
            SymbolIcon { symbol: "sparkles"; size: 14; color: "white" }
            Text {
                text: "Workspace"
                textFormat: Text.PlainText
                font: VantrelStyle.semibold14
                color: "white"
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "codex-chat-status"
                Layout.maximumWidth: parent.width * 0.6
                visible: shell.lastMessage !== ""
                text: shell.lastMessage
                textFormat: Text.PlainText
                font: Qt.font({ pixelSize: 11, weight: Font.Medium })
                color: Qt.rgba(1, 1, 1, 0.52)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Rectangle {
            objectName: "codex-conversation-card"
            visible: shell.conversationSelected
            width: parent.width
            height: visible ? transcript.implicitHeight + 20 : 0
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.04)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.06)
            Loader {
                id: transcript
                x: 10
                y: 10
                width: parent.width - 20
                active: shell.conversationSelected
                source: shell.viewSource("CodexTranscriptView.qml")
                onLoaded: tab.hand(item)
            }
        }
        Rectangle {
            objectName: "codex-chat-empty-state"
            visible: shell.emptyStateShown
            width: parent.width
            height: visible ? emptyRow.implicitHeight + 24 : 0
            radius: 8
            color: tab.panelStrong
            RowLayout {
                id: emptyRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                SymbolIcon {
                    Layout.preferredWidth: 30
                    Layout.alignment: Qt.AlignTop
                    symbol: "text.bubble.fill"
                    size: 22
                    color: tab.codexAccent
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: "Ready for desktop Codex"
                        textFormat: Text.PlainText
                        font: VantrelStyle.semibold17
                        color: "white"
                    }
                    Text {
                        objectName: "codex-chat-empty-message"
                        Layout.fillWidth: true
                        text: shell.emptyStateMessage
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: Qt.rgba(1, 1, 1, 0.6)
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        Repeater {
            model: shell.commandEvents
            delegate: Column {
                id: bubble
                objectName: "codex-sent-prompt"
                required property var model
                required property int index
                width: parent ? parent.width : 0
                spacing: 6
                Rectangle {
                    width: parent.width
                    height: prompt.implicitHeight + 22
                    radius: 8
                    color: Qt.rgba(tab.codexAccent.r, tab.codexAccent.g, tab.codexAccent.b, 0.16)
                    Text {
                        id: prompt
                        x: 11
                        y: 11
                        width: parent.width - 22
                        text: bubble.model.prompt
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: "white"
                        wrapMode: Text.Wrap
                    }
                }
                Loader {
                    anchors.right: parent.right
                    source: shell.viewSource("CodexCommandEventBubble.qml")
                    onLoaded: {
                        tab.hand(item)
                        if ("eventIndex" in item) item.eventIndex = bubble.index
                        if ("eventId" in item) item.eventId = bubble.model.id
                    }
                }
            }
        }
        Item {
            objectName: "codex-chat-bottom"
            width: parent.width
            height: 1
        }
    }
}
