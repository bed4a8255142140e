// The private-mesh set-up: the route code as a QR code for the phone, the
// serve status, the URL and serve command, and buttons that open and copy
// them (each goes back to the status menu by its action's selector).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    color: "white"
    implicitWidth: 440
    implicitHeight: 580

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 12

        Text {
            text: "Scan This On Your iPhone"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            text: "Vantrel will save this Mac as a Private Mesh route after local pairing."
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 360
        }
        Image {
            source: setup.image
            cache: false
            smooth: false
            fillMode: Image.Pad
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 280
            Layout.preferredHeight: 280
        }
        Text {
            text: setup.serveStatusText
            color: setup.serveStatusColor
            font.pixelSize: 13
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }
        TextEdit {
            text: setup.url
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 12
            wrapMode: TextEdit.WrapAnywhere
            horizontalAlignment: TextEdit.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 360
        }
        TextEdit {
            text: setup.serveCommand
            readOnly: true
            selectByMouse: true
            color: "#6e6e73"
            font.family: "monospace"
            font.pixelSize: 11
            wrapMode: TextEdit.WrapAnywhere
            horizontalAlignment: TextEdit.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: 360
        }
        RowLayout {
            spacing: 8
            Layout.alignment: Qt.AlignHCenter
            Repeater {
                model: setup.buttons
                Button {
                    objectName: "setupButton:" + modelData.action
                    text: modelData.title
                    onClicked: setupActions.perform(modelData.action)
                }
            }
        }
    }
}
