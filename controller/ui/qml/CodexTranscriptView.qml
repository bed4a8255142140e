// The selected Codex conversation in the chat tab: the header with its
// thread badge, then the loading row, one card per message or the empty
// text. Message text is host data: it is drawn by the markdown view (or as
// plain text while this build has none) and its links open only on a click.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: view
    objectName: "codex-transcript-view"
    property var workspace
    property var app
    property color codexAccent: VantrelStyle.codexAccent
    property color panelStrong: VantrelStyle.codexPanelStrong

    readonly property font detailBase: VantrelStyle[face.detailStyle] || VantrelStyle.caption

    visible: face.hasConversation
    spacing: 9

    CodexTranscript {
        id: face
        app: view.app ? view.app : null
        workspace: view.workspace ? view.workspace : null
        accent: view.codexAccent
    }

    RowLayout {
        objectName: "codex-transcript-header"
        Layout.fillWidth: true
        spacing: 7
        SymbolIcon {
            symbol: "text.bubble"
            color: view.codexAccent
            size: 15
        }
        Text {
            text: face.header.title !== undefined ? face.header.title : ""
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: "white"
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "codex-transcript-from"
            Layout.maximumWidth: view.width * 0.5
            visible: text.length > 0
            text: face.header.fromText !== undefined ? face.header.fromText : ""
            textFormat: Text.PlainText
            font.pixelSize: VantrelStyle.caption2.pixelSize
            font.weight: Font.Bold
            color: Qt.rgba(1, 1, 1, 0.52)
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Rectangle {
            objectName: "codex-thread-kind-badge"
            readonly property color tint: face.header.badgeColor !== undefined ? face.header.badgeColor
                                                                                      : view.codexAccent
            Accessible.name: badgeText.text
            implicitWidth: badgeText.implicitWidth + 14
            implicitHeight: 22
            radius: 11
            color: Qt.rgba(tint.r, tint.g, tint.b, tint.a * 0.12)
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: face.header.badgeTitle !== undefined ? face.header.badgeTitle : ""
                textFormat: Text.PlainText
                font.pixelSize: VantrelStyle.caption2.pixelSize
                font.weight: Font.Bold
                color: parent.tint
            }
        }
    }

    RowLayout {
        objectName: "codex-transcript-loading"
        Layout.fillWidth: true
        Layout.topMargin: 4
        Layout.bottomMargin: 4
        visible: face.content === "loading"
        spacing: 8
        BusyIndicator {
            implicitWidth: 18
            implicitHeight: 18
            running: parent.visible
            palette.dark: view.codexAccent
        }
        Text {
            Layout.fillWidth: true
            text: face.loadingText
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: Qt.rgba(1, 1, 1, 0.62)
            wrapMode: Text.Wrap
        }
    }

    Text {
        objectName: "codex-transcript-empty"
        Layout.fillWidth: true
        visible: face.content === "empty"
        text: face.emptyText
        textFormat: Text.PlainText
        font: VantrelStyle.caption
        color: Qt.rgba(1, 1, 1, 0.56)
        wrapMode: Text.Wrap
    }

    Repeater {
        model: face.content === "messages" ? face.messages : null
        delegate: Rectangle {
            id: message
            required property var model
            objectName: "codex-transcript-message"
            Layout.fillWidth: true
            Accessible.name: message.model.name
            implicitHeight: messageColumn.implicitHeight + 18
            radius: 8
            color: message.model.background

            ColumnLayout {
                id: messageColumn
                x: 9
                y: 9
                width: message.width - 18
                spacing: 5

                RowLayout {
                    objectName: "codex-transcript-message-header"
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon {
                        objectName: "codex-transcript-message-symbol"
                        symbol: message.model.symbol
                        color: message.model.headerColor
                        size: view.detailBase.pixelSize
                    }
                    Text {
                        objectName: "codex-transcript-message-name"
                        text: message.model.name
                        textFormat: Text.PlainText
                        font.pixelSize: view.detailBase.pixelSize
                        font.weight: Font.Bold
                        color: message.model.headerColor
                    }
                    Text {
                        objectName: "codex-transcript-message-time"
                        visible: text.length > 0
                        text: message.model.relativeTime
                        textFormat: Text.PlainText
                        font.pixelSize: view.detailBase.pixelSize
                        color: Qt.rgba(1, 1, 1, 0.42)
                    }
                    Item { Layout.fillWidth: true }
                }

                Loader {
                    id: markdown
                    objectName: "codex-transcript-message-body"
                    Layout.fillWidth: true
                    visible: message.model.displayText.length > 0 && face.markdownSource.length > 0
                    active: visible
                    source: face.markdownSource
                    onLoaded: {
                        item.text = Qt.binding(function() { return message.model.displayText })
                        item.textSize = Qt.binding(function() { return face.textSize })
                        item.linkOpener = function(url) { face.openLink(url) }
                    }
                }
                // Until the markdown view is in, the text as it stands.
                TextEdit {
                    objectName: "codex-transcript-message-text"
                    Layout.fillWidth: true
                    visible: message.model.displayText.length > 0 && face.markdownSource.length === 0
                    text: message.model.displayText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: VantrelStyle.callout
                    color: Qt.rgba(1, 1, 1, 0.82)
                }

                // Cards come and go by key: a positioner takes a removed one
                // at once, where a layout can still hold it through its pass.
                Column {
                    id: toolCards
                    objectName: "codex-transcript-tools"
                    Layout.fillWidth: true
                    Layout.topMargin: message.model.toolsTopPadding
                    visible: message.model.tools.count > 0
                    spacing: 7
                    Repeater {
                        model: message.model.tools
                        delegate: CodexToolActivityCard {
                            required property var model
                            width: toolCards.width
                            workspace: view.workspace
                            app: view.app
                            card: model
                            detailStyle: face.detailStyle
                            panelStrong: view.panelStrong
                        }
                    }
                }

                Column {
                    id: changeCards
                    objectName: "codex-transcript-changes"
                    Layout.fillWidth: true
                    Layout.topMargin: 3
                    visible: message.model.changes.count > 0
                    spacing: 7
                    Repeater {
                        model: message.model.changes
                        delegate: CodexChangeSummaryCard {
                            required property var model
                            width: changeCards.width
                            workspace: view.workspace
                            app: view.app
                            card: model
                            transcript: face
                            detailStyle: face.detailStyle
                            panelStrong: view.panelStrong
                        }
                    }
                }
            }
        }
    }
}
