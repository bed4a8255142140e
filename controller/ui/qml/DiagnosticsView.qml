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

    Repeater {
        model: diagnostics.rows.length / 2
        RowLayout {
            required property int index
            objectName: "diagnostics-row"
            Layout.fillWidth: true
            Layout.topMargin: 5
            Layout.bottomMargin: 5
            spacing: 12
            Text {
                objectName: "diagnostics-row-label"
                text: diagnostics.rows[index * 2]
                textFormat: Text.PlainText
                font: VantrelStyle.callout
                color: VantrelStyle.primaryText
            }
            Text {
                objectName: "diagnostics-row-value"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: diagnostics.rows[index * 2 + 1]
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: VantrelStyle.callout
                color: VantrelStyle.secondaryText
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
