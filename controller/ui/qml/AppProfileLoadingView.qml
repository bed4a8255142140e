// Shown while an app workspace has no profile yet: a spinner, what is
// happening, and a way out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: view
    objectName: "app-profile-loading-view"
    property var close: function() {}

    color: "black"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 14

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: view.visible
            palette.dark: "white"
        }
        Text {
            objectName: "app-profile-loading-text"
            Layout.alignment: Qt.AlignHCenter
            text: "Opening App Session"
            textFormat: Text.PlainText
            font: VantrelStyle.semibold17
            color: "white"
        }
        DetailActionButton {
            objectName: "app-profile-loading-close-button"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            title: "Close"
            onClicked: view.close()
        }
    }
}
