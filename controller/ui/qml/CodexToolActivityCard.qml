// One tool call under a transcript message: what ran, how it ended, an
// excerpt of its input and of its output, in the colour of its kind.
import QtQuick
import Vantrel.Controller
import QtQuick.Layouts

Rectangle {
    id: root
    objectName: "codex-tool-activity-card"
    property var workspace
    property var app
    // The card as the transcript gives it: id, symbol, accent, title,
    // status, inputPreview, outputPreview.
    property var card: ({})
    property string detailStyle: "caption"
    property color panelStrong: VantrelStyle.codexPanelStrong

    readonly property color accent: card.accent !== undefined ? card.accent : "white"
    readonly property font detailBase: VantrelStyle[detailStyle] || VantrelStyle.caption
    function tinted(c, opacity) { return Qt.rgba(c.r, c.g, c.b, c.a * opacity) }

    Accessible.name: card.title !== undefined ? card.title : ""
    Accessible.description: card.status !== undefined ? card.status : ""
    implicitHeight: column.implicitHeight + 18
    radius: 8
    color: tinted(panelStrong, 0.52)
    border.color: tinted(accent, 0.16)
    border.width: 1

    ColumnLayout {
        id: column
        x: 9
        y: 9
        width: root.width - 18
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                objectName: "codex-tool-activity-symbol"
                Layout.preferredWidth: 16
                Layout.alignment: Qt.AlignVCenter
                symbol: root.card.symbol !== undefined ? root.card.symbol : ""
                color: root.accent
                size: VantrelStyle.caption.pixelSize
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    // An elided text's own implicit width can stay at the
                    // elided width of a narrower pass: measure the whole title.
                    TextMetrics {
                        id: titleMetrics
                        font: toolTitle.font
                        text: toolTitle.text
                    }
                    Text {
                        id: toolTitle
                        objectName: "codex-tool-activity-title"
                        Layout.fillWidth: true
                        Layout.preferredWidth: Math.ceil(titleMetrics.advanceWidth) + 1
                        Layout.maximumWidth: Math.ceil(titleMetrics.advanceWidth) + 1
                        text: root.card.title !== undefined ? root.card.title : ""
                        textFormat: Text.PlainText
                        font.pixelSize: root.detailBase.pixelSize
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.88)
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "codex-tool-activity-status"
                        implicitWidth: statusText.implicitWidth + 12
                        implicitHeight: 18
                        radius: 9
                        color: root.tinted(root.accent, 0.12)
                        Text {
                            id: statusText
                            anchors.centerIn: parent
                            text: root.card.status !== undefined ? root.card.status : ""
                            textFormat: Text.PlainText
                            font.pixelSize: VantrelStyle.caption2.pixelSize
                            font.weight: Font.Bold
                            color: root.tinted(root.accent, 0.92)
                        }
                    }
                }
                Text {
                    objectName: "codex-tool-activity-input"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.card.inputPreview !== undefined ? root.card.inputPreview : ""
                    textFormat: Text.PlainText
                    font.pixelSize: root.detailBase.pixelSize
                    color: Qt.rgba(1, 1, 1, 0.58)
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
            Item { Layout.preferredWidth: 8 }
        }

        Rectangle {
            objectName: "codex-tool-activity-output"
            Layout.fillWidth: true
            visible: outputText.text.length > 0
            implicitHeight: outputText.implicitHeight + 12
            radius: 7
            color: Qt.rgba(0, 0, 0, 0.2)
            Text {
                id: outputText
                x: 8
                y: 6
                width: parent.width - 16
                text: root.card.outputPreview !== undefined ? root.card.outputPreview : ""
                textFormat: Text.PlainText
                font.pixelSize: root.detailBase.pixelSize
                font.family: "monospace"
                color: Qt.rgba(1, 1, 1, 0.62)
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
    }
}
