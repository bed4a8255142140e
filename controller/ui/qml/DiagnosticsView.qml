// Labelled technical figures of the connection and the last command, then
// the crash and hang reports and their export. The caller places the rows.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: view
    objectName: "diagnostics-view"
    spacing: 0

    DiagnosticsState { id: diagnostics }

    // Rows come and go by label: a positioner takes a removed one at once,
    // where a layout can still hold it through its pass.
    Column {
        id: rows
        Layout.fillWidth: true
        Repeater {
            model: diagnostics.rows
            RowLayout {
                id: row
                required property string label
                required property string value
                objectName: "diagnostics-row"
                width: rows.width
                // The row's 5 above and below, its texts centred between.
                height: implicitHeight + 10
                spacing: 12
                Text {
                    objectName: "diagnostics-row-label"
                    text: row.label
                    textFormat: Text.PlainText
                    font: VantrelStyle.callout
                    color: VantrelStyle.primaryText
                }
                Text {
                    objectName: "diagnostics-row-value"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: row.value
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: VantrelStyle.callout
                    color: VantrelStyle.secondaryText
                }
            }
        }
    }

    RowLayout {
        objectName: "export-crash-hang-reports"
        visible: diagnostics.exportAvailable
        Layout.topMargin: 5
        spacing: 8
        SymbolIcon { symbol: "square.and.arrow.up"; size: 16; color: VantrelStyle.accentBlue }
        Text {
            text: diagnostics.exportTitle
            textFormat: Text.PlainText
            font: VantrelStyle.callout
            color: VantrelStyle.accentBlue
            MouseArea { anchors.fill: parent; onClicked: exportDialog.open() }
        }
    }
    Text {
        objectName: "export-crash-hang-reports-message"
        visible: text.length > 0
        text: diagnostics.exportMessage
        textFormat: Text.PlainText
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }

    FileDialog {
        id: exportDialog
        title: diagnostics.exportPreviewTitle
        fileMode: FileDialog.SaveFile
        defaultSuffix: "json"
        onAccepted: diagnostics.exportReports(selectedFile)
    }
}
