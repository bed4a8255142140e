// One conversation: its icon, texts and Open button. The row and the button
// both open it through the workspace; the row keeps no state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

AbstractButton {
    id: rowView
    objectName: "codex-conversation-row-card"
    property var workspace
    property var app
    // One row of the projects face: {sessionId, selected, symbol, title, badges, pinned, subtitle, preview, ...}.
    property var row: ({})
    property color accent: VantrelStyle.codexAccent

    Layout.fillWidth: true
    padding: 8
    onClicked: if (workspace) workspace.openConversation(row.sessionId)

    background: Rectangle {
        radius: 8
        color: rowView.row.selected ? Qt.rgba(rowView.accent.r, rowView.accent.g, rowView.accent.b, 0.12)
                                    : Qt.rgba(1, 1, 1, 0.045)
        border.width: 1
        border.color: rowView.row.selected ? Qt.rgba(rowView.accent.r, rowView.accent.g, rowView.accent.b, 0.34)
                                           : Qt.rgba(1, 1, 1, 0.05)
    }

    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            objectName: "codex-conversation-row-icon"
            Layout.preferredWidth: 18
            Layout.alignment: Qt.AlignTop
            symbol: rowView.row.symbol || ""
            size: 14
            color: rowView.row.selected ? rowView.accent : Qt.rgba(1, 1, 1, 0.54)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            Text {
                objectName: "codex-conversation-row-title"
                Layout.fillWidth: true
                text: rowView.row.title || ""
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: Qt.rgba(1, 1, 1, 0.94)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Row {
                objectName: "codex-conversation-row-badges"
                spacing: 5
                Repeater {
                    model: rowView.row.badges || []
                    Rectangle {
                        id: badge
                        required property var model
                        readonly property color tint: badge.model.color === "orange" ? VantrelStyle.orange
                                                     : badge.model.color === "green" ? VantrelStyle.green : rowView.accent
                        visible: badge.model.title !== ""
                        width: badgeLine.implicitWidth + 12
                        height: badgeLine.implicitHeight + 4
                        radius: height / 2
                        color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
                        Row {
                            id: badgeLine
                            anchors.centerIn: parent
                            spacing: 3
                            SymbolIcon { symbol: badge.model.symbol; size: 9; color: parent.parent.tint }
                            Text {
                                text: badge.model.title
                                textFormat: Text.PlainText
                                font: VantrelStyle.caption2
                                color: parent.parent.tint
                            }
                        }
                    }
                }
            }
            RowLayout {
                objectName: "codex-conversation-row-pinned"
                visible: rowView.row.pinned === true
                spacing: 3
                SymbolIcon { symbol: "pin.fill"; size: 9; color: Qt.rgba(rowView.accent.r, rowView.accent.g, rowView.accent.b, 0.82) }
                Text {
                    text: "Pinned"
                    textFormat: Text.PlainText
                    font: Qt.font({ pixelSize: 11, weight: Font.Bold })
                    color: Qt.rgba(rowView.accent.r, rowView.accent.g, rowView.accent.b, 0.82)
                }
            }
            Text {
                objectName: "codex-conversation-row-subtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: rowView.row.subtitle || ""
                textFormat: Text.PlainText
                font: VantrelStyle.caption2
                color: Qt.rgba(1, 1, 1, 0.46)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "codex-conversation-row-preview"
                Layout.fillWidth: true
                visible: text !== ""
                text: rowView.row.preview || ""
                textFormat: Text.PlainText
                font: VantrelStyle.caption2
                color: Qt.rgba(1, 1, 1, 0.6)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        // The button takes its own presses, so one press opens once.
        AbstractButton {
            objectName: "codex-conversation-row"
            Layout.preferredWidth: 44
            Layout.alignment: Qt.AlignTop
            Accessible.role: Accessible.Button
            Accessible.name: rowView.row.accessibilityLabel || ""
            onClicked: if (rowView.workspace) rowView.workspace.openConversation(rowView.row.sessionId)
            contentItem: Column {
                spacing: 4
                SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; symbol: "play.fill"; size: 12; color: rowView.accent }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Open"
                    textFormat: Text.PlainText
                    font: Qt.font({ pixelSize: 11, weight: Font.Bold })
                    color: rowView.accent
                }
            }
        }
    }
}
