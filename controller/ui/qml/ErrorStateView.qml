// The error state: what went wrong, verbatim, and one way to try again.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: view
    objectName: "error-state-view"
    property string message
    signal retry()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 12

        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "exclamationmark.triangle"
            size: 44
            color: VantrelStyle.secondaryText
        }
        Text {
            objectName: "error-state-title"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Vantrel")
            textFormat: Text.PlainText
            font: VantrelStyle.semibold20
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "error-state-message"
            Layout.fillWidth: true
            text: view.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: VantrelStyle.callout
            color: VantrelStyle.secondaryText
        }
        Button {
            objectName: "error-state-retry-button"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Retry")
            onClicked: view.retry()
        }
    }
}
