// One transcript message's text as markdown blocks: paragraphs, headings,
// bullet items with their check boxes, numbered items and code blocks, with
// the spacing the blank lines of the text asked for. The text is host data:
// every piece is plain text, nothing it names is loaded, and a link opens
// only through `linkOpener(url)` when the user clicks it.
import QtQuick
import Vantrel.Controller 1.0

Column {
    id: root
    objectName: "codex-markdown-text"
    property string text
    property string textSize: "medium"
    property var linkOpener: function(url) {}
    property color accent: VantrelStyle.codexAccent
    property color foreground: Qt.rgba(1, 1, 1, 0.82)

    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    CodexMarkdown {
        id: markdown
        text: root.text
        textSize: root.textSize
    }

    Repeater {
        model: markdown.blocks
        delegate: Item {
            id: row
            required property var model
            readonly property var block: model
            objectName: "codex-markdown-block-" + block.kind
            width: root.width
            height: block.topPadding + content.height

            // A block's text as words and line breaks, wrapped to `width`.
            Component {
                id: inlineText
                Flow {
                    id: flow
                    property real textSize: row.block.textSize
                    readonly property bool semibold: row.block.kind === "heading"
                    readonly property color textColor: semibold ? Qt.rgba(1, 1, 1, 0.9) : root.foreground
                    objectName: "codex-markdown-inline"
                    // Text without markup: one text the user can select.
                    TextEdit {
                        objectName: "codex-markdown-plain"
                        visible: row.block.plainText !== undefined
                        width: flow.width
                        text: row.block.plainText || ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: flow.textSize
                        font.weight: flow.semibold ? Font.DemiBold : Font.Normal
                        color: flow.textColor
                        selectionColor: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.4)
                    }
                    Repeater {
                        model: row.block.pieces
                        delegate: Text {
                            id: piece
                            required property var model
                            readonly property bool isLink: model.link !== ""
                            objectName: model.lineBreak ? "codex-markdown-line-break"
                                        : isLink ? "codex-markdown-link" : "codex-markdown-run"
                            text: model.text
                            textFormat: Text.PlainText
                            // The measured width, not implicitWidth, which a wrap
                            // changes: a word longer than the line wraps anywhere.
                            width: model.lineBreak ? flow.width : Math.min(Math.ceil(measure.advanceWidth) + 1, flow.width)
                            height: model.lineBreak ? 0 : implicitHeight
                            wrapMode: Text.WrapAnywhere
                            font.pixelSize: flow.textSize
                            font.weight: model.bold ? Font.Bold : (flow.semibold ? Font.DemiBold : Font.Normal)
                            font.italic: model.italic
                            font.strikeout: model.strike
                            font.underline: isLink
                            font.family: model.code ? "monospace" : Qt.application.font.family
                            color: isLink ? root.accent : (model.code ? Qt.rgba(1, 1, 1, 0.92) : flow.textColor)
                            Accessible.role: isLink ? Accessible.Link : Accessible.StaticText
                            Accessible.description: model.link

                            TextMetrics {
                                id: measure
                                font: piece.font
                                text: piece.model.text
                            }
                            Rectangle {
                                visible: piece.model.code
                                anchors.fill: parent
                                z: -1
                                color: Qt.rgba(1, 1, 1, 0.12)
                            }
                            MouseArea {
                                enabled: piece.isLink
                                anchors.fill: parent
                                cursorShape: piece.isLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: root.linkOpener(piece.model.link)
                            }
                        }
                    }
                }
            }

            Item {
                id: content
                y: row.block.topPadding
                width: row.width
                height: row.block.kind === "code" ? codeBox.height
                        : itemRow.visible ? itemRow.height : textLoader.y + textLoader.height

                // Paragraph and heading.
                Loader {
                    id: textLoader
                    active: row.block.kind === "paragraph" || row.block.kind === "heading"
                    visible: active
                    y: row.block.kind === "heading" ? row.block.headingPadding : 0
                    width: parent.width
                    sourceComponent: inlineText
                }

                // Bullet and numbered items.
                Row {
                    id: itemRow
                    visible: row.block.kind === "bullet" || row.block.kind === "numbered"
                    x: row.block.indent || 0
                    spacing: 8
                    Item {
                        id: marker
                        objectName: "codex-markdown-marker"
                        width: row.block.kind === "bullet" ? 14 : Math.max(18, prefix.implicitWidth)
                        height: Math.max(dot.implicitHeight, prefix.implicitHeight)
                        visible: parent.visible
                        Text {
                            id: dot
                            visible: row.block.marker === "dot"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "•"
                            textFormat: Text.PlainText
                            font.pixelSize: row.block.bodySize
                            font.bold: true
                            color: Qt.rgba(1, 1, 1, 0.58)
                        }
                        SymbolIcon {
                            objectName: "codex-markdown-check-box"
                            visible: row.block.marker === "checked" || row.block.marker === "unchecked"
                            anchors.centerIn: parent
                            symbol: row.block.marker === "checked" ? "checkmark.square.fill" : "square"
                            size: row.block.checkBoxSize || 12
                            color: row.block.marker === "checked" ? root.accent : Qt.rgba(1, 1, 1, 0.56)
                            Accessible.role: Accessible.CheckBox
                            Accessible.description: row.block.marker === "checked" ? "Checked" : "Not checked"
                        }
                        Text {
                            id: prefix
                            visible: row.block.kind === "numbered"
                            anchors.right: parent.right
                            text: row.block.prefix || ""
                            textFormat: Text.PlainText
                            font.pixelSize: row.block.bodySize
                            font.weight: Font.DemiBold
                            color: Qt.rgba(1, 1, 1, 0.58)
                        }
                    }
                    Loader {
                        active: parent.visible
                        width: row.width - parent.x - parent.spacing - marker.width
                        sourceComponent: inlineText
                    }
                }

                // Code block: the text as stored.
                Rectangle {
                    id: codeBox
                    visible: row.block.kind === "code"
                    objectName: "codex-markdown-code"
                    width: row.width
                    height: visible ? code.implicitHeight + 16 : 0
                    radius: 7
                    color: Qt.rgba(0, 0, 0, 0.34)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                    TextEdit {
                        id: code
                        x: 8
                        y: 8
                        width: parent.width - 16
                        text: row.block.kind === "code" ? row.block.text : ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: row.block.bodySize
                        color: Qt.rgba(1, 1, 1, 0.86)
                    }
                }
            }
        }
    }
}
