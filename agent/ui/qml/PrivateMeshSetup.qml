// The private-mesh set-up: the route code as a QR code for the phone, the
// URL it carries and the serve command when Tailscale Serve is not running.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    color: "white"
    implicitWidth: 520
    implicitHeight: 700

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Text { text: "Scan with Vantrel on your iPhone"; font.pixelSize: 20; font.bold: true }
        Text {
            text: "The code carries this Mac's private-mesh address. Both devices must be on the same tailnet."
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            color: "#6e6e73"
        }
        Image {
            source: setup.image
            cache: false
            smooth: false
            fillMode: Image.PreserveAspectFit
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 360
            Layout.preferredHeight: 360
        }
        TextEdit { text: setup.url; readOnly: true; selectByMouse: true; font.family: "monospace"; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere }
        Text {
            text: setup.serveStatus === "running" ? "Tailscale Serve is publishing the agent."
                : setup.serveStatus === "notRunning" ? "Tailscale Serve is not publishing the agent yet. Run:"
                : "Tailscale Serve status is unknown. If the phone cannot connect, run:"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextEdit {
            visible: setup.serveStatus !== "running"
            text: setup.serveCommand
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            wrapMode: Text.WrapAnywhere
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
