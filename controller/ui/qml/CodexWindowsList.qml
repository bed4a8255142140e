// The Codex windows the host listed: the header with their count, then one
// row per window, which brings it to the front, or the placeholder.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

Column {
    id: list
    objectName: "codex-windows-list"
    property var workspace
    property var app

    spacing: 10

    CodexDesktop {
        id: desktop
        app: list.app ? list.app : null
        workspace: list.workspace ? list.workspace : null
    }

    RowLayout {
        width: parent.width
        spacing: 8
        SymbolIcon { symbol: "rectangle.inset.filled"; size: 14; color: "white" }
        Text {
            text: "Windows"
            textFormat: Text.PlainText
            font: VantrelStyle.semibold14
            color: "white"
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "codex-windows-count"
            text: desktop.windowCount
            textFormat: Text.PlainText
            font: VantrelStyle.captionSemibold
            color: Qt.rgba(1, 1, 1, 0.58)
        }
    }
    EmptyLauncherRow {
        visible: desktop.windowCount === 0
        width: parent.width
        systemImage: "rectangle.dashed"
        title: desktop.noWindowsTitle
    }
    Repeater {
        model: desktop.windowRows
        delegate: Rectangle {
            id: row
            objectName: "codex-window-row"
            required property var model
            required property int index
            width: list.width
            height: line.implicitHeight + 18
            radius: 8
            color: Qt.rgba(1, 1, 1, row.model.fillOpacity)
            Accessible.role: Accessible.Button
            Accessible.name: row.model.title
            Accessible.onPressAction: desktop.focusWindow(index)
            RowLayout {
                id: line
                x: 9
                y: 9
                width: parent.width - 18
                spacing: 9
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    symbol: row.model.symbol
                    size: 13
                    color: row.model.focused ? VantrelStyle.accentGreen : Qt.rgba(1, 1, 1, 0.56)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: row.model.title
                        textFormat: Text.PlainText
                        font: VantrelStyle.captionSemibold
                        color: "white"
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.model.source
                        textFormat: Text.PlainText
                        font: VantrelStyle.caption2
                        color: Qt.rgba(1, 1, 1, 0.52)
                        elide: Text.ElideRight
                    }
                }
            }
            TapHandler { onTapped: desktop.focusWindow(row.index) }
        }
    }
}
