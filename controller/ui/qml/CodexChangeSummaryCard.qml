// One code-change summary under a transcript message: its title and line
// counts, up to six changed files, how many more there are, and the Undo
// and Review buttons. A file row opens the live desktop as Review does.
import QtQuick
import Vantrel.Controller
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    objectName: "codex-change-summary-card"
    property var workspace
    property var app
    // The card as the transcript gives it: id, messageId, title, hasCounts,
    // insertions, deletions, files, moreFilesText, source, undo, review.
    property var card: ({})
    // The transcript face whose actions the buttons call.
    property var transcript
    property string detailStyle: "caption"
    property color panelStrong: VantrelStyle.codexPanelStrong

    readonly property font detailBase: VantrelStyle[detailStyle] || VantrelStyle.caption
    readonly property color insertionGreen: Qt.rgba(0.188, 0.82, 0.345, 1)
    readonly property color deletionRed: Qt.rgba(1.0, 0.34, 0.42, 1)
    function field(name) { return card[name] !== undefined ? card[name] : "" }

    Accessible.name: field("title")
    implicitHeight: column.implicitHeight
    radius: 8
    color: Qt.rgba(panelStrong.r, panelStrong.g, panelStrong.b, 0.62)
    border.color: Qt.rgba(1, 1, 1, 0.075)
    border.width: 1
    clip: true

    component Divider: Rectangle {
        property real leading: 0
        Layout.fillWidth: true
        Layout.leftMargin: leading
        implicitHeight: 1
    }
    component LineCounts: RowLayout {
        property string insertions
        property string deletions
        spacing: 4
        Text {
            text: parent.insertions
            textFormat: Text.PlainText
            font.pixelSize: root.detailBase.pixelSize
            font.weight: Font.DemiBold
            color: root.insertionGreen
        }
        Text {
            text: parent.deletions
            textFormat: Text.PlainText
            font.pixelSize: root.detailBase.pixelSize
            font.weight: Font.DemiBold
            color: root.deletionRed
        }
    }
    component ActionButton: AbstractButton {
        id: action
        property var spec: ({})
        Accessible.name: spec.accessibilityLabel !== undefined ? spec.accessibilityLabel : ""
        leftPadding: 8
        rightPadding: 8
        topPadding: 5
        bottomPadding: 5
        background: Rectangle {
            radius: 6
            color: Qt.rgba(1, 1, 1, action.down ? 0.1 : 0.052)
            border.color: Qt.rgba(1, 1, 1, 0.07)
            border.width: 1
        }
        contentItem: RowLayout {
            spacing: 5
            SymbolIcon {
                symbol: action.spec.symbol !== undefined ? action.spec.symbol : ""
                color: Qt.rgba(1, 1, 1, 0.76)
                size: VantrelStyle.caption.pixelSize
            }
            Text {
                text: action.spec.title !== undefined ? action.spec.title : ""
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: Qt.rgba(1, 1, 1, 0.76)
            }
        }
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 0

        RowLayout {
            objectName: "codex-change-summary-header"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            SymbolIcon {
                Layout.preferredWidth: 16
                symbol: "square.stack.3d.up"
                color: Qt.rgba(1, 1, 1, 0.58)
                size: VantrelStyle.caption.pixelSize
            }
            Text {
                objectName: "codex-change-summary-title"
                Layout.fillWidth: true
                text: root.field("title")
                textFormat: Text.PlainText
                font.pixelSize: root.detailBase.pixelSize
                font.weight: Font.DemiBold
                color: Qt.rgba(1, 1, 1, 0.88)
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            LineCounts {
                objectName: "codex-change-summary-counts"
                visible: root.card.hasCounts === true
                insertions: root.field("insertions")
                deletions: root.field("deletions")
            }
        }

        Divider {
            visible: fileRows.count > 0
            color: Qt.rgba(1, 1, 1, 0.055)
        }
        // Files come and go by path: a positioner takes a removed one at
        // once, where a layout can still hold it through its pass.
        Column {
            id: files
            Layout.fillWidth: true
            Repeater {
                id: fileRows
                model: root.card.files !== undefined ? root.card.files : []
                delegate: ColumnLayout {
                    id: fileRow
                    required property var model
                    width: files.width
                    spacing: 0
                    AbstractButton {
                        objectName: "codex-change-file-row"
                        Layout.fillWidth: true
                        Accessible.name: fileRow.model.accessibilityLabel
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 8
                        bottomPadding: 8
                        onClicked: if (root.transcript) root.transcript.reviewChanges()
                        contentItem: RowLayout {
                            spacing: 8
                            SymbolIcon {
                                Layout.preferredWidth: 16
                                symbol: "doc.text"
                                color: Qt.rgba(1, 1, 1, 0.42)
                                size: VantrelStyle.caption2.pixelSize
                            }
                            Text {
                                objectName: "codex-change-file-path"
                                Layout.fillWidth: true
                                text: fileRow.model.displayPath
                                textFormat: Text.PlainText
                                font.pixelSize: root.detailBase.pixelSize
                                font.family: "monospace"
                                color: Qt.rgba(1, 1, 1, 0.8)
                                maximumLineCount: 1
                                elide: Text.ElideMiddle
                            }
                            LineCounts {
                                visible: fileRow.model.hasCounts
                                insertions: fileRow.model.insertions
                                deletions: fileRow.model.deletions
                            }
                            SymbolIcon {
                                symbol: "chevron.down"
                                color: Qt.rgba(1, 1, 1, 0.38)
                                size: VantrelStyle.caption2.pixelSize
                            }
                        }
                    }
                    Divider {
                        visible: fileRow.model.dividerAfter
                        leading: 34
                        color: Qt.rgba(1, 1, 1, 0.04)
                    }
                }
            }
        }
        Divider {
            visible: moreFiles.visible
            leading: 34
            color: Qt.rgba(1, 1, 1, 0.04)
        }
        Text {
            id: moreFiles
            objectName: "codex-change-more-files"
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 7
            Layout.bottomMargin: 7
            visible: text.length > 0
            text: root.field("moreFilesText")
            textFormat: Text.PlainText
            font.pixelSize: VantrelStyle.caption2.pixelSize
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.48)
        }

        Divider { color: Qt.rgba(1, 1, 1, 0.055) }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            ActionButton {
                objectName: "codex-change-undo"
                spec: root.card.undo !== undefined ? root.card.undo : ({})
                onClicked: if (root.transcript) root.transcript.draftUndo(root.field("messageId"), root.field("id"))
            }
            ActionButton {
                objectName: "codex-change-review"
                spec: root.card.review !== undefined ? root.card.review : ({})
                onClicked: if (root.transcript) root.transcript.reviewChanges()
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Text {
                objectName: "codex-change-source"
                visible: text.length > 0
                text: root.field("source")
                textFormat: Text.PlainText
                font.pixelSize: VantrelStyle.caption2.pixelSize
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.38)
            }
        }
    }
}
