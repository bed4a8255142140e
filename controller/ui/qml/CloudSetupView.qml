// The set-up form: the invite-only cloud registration when the model offers
// it, otherwise where to get the Mac agent.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Item {
    id: view
    objectName: "cloud-setup-view"

    CloudSetupState { id: setup }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 8

        SettingsSection {
            objectName: "cloud-setup-section"
            Layout.fillWidth: true
            title: setup.header

            ColumnLayout {
                visible: setup.registration
                Layout.fillWidth: true
                spacing: 10
                TextField {
                    objectName: "setup-owner-field"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Owner")
                    text: setup.ownerDisplayName
                    onTextEdited: setup.ownerDisplayName = text
                }
                TextField {
                    objectName: "setup-controller-name-field"
                    Layout.fillWidth: true
                    placeholderText: setup.namePlaceholder
                    text: setup.controllerName
                    onTextEdited: setup.controllerName = text
                }
                TextField {
                    objectName: "setup-bootstrap-token-field"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Bootstrap token")
                    echoMode: TextInput.Password
                    text: setup.bootstrapToken
                    onTextEdited: setup.bootstrapToken = text
                }
                Button {
                    objectName: "register-controller-button"
                    enabled: setup.registerEnabled
                    text: setup.registerTitle
                    icon.name: "phone"
                    onClicked: setup.registerController()
                }
            }

            RowLayout {
                objectName: "mac-agent-download-link"
                visible: !setup.registration
                Layout.fillWidth: true
                spacing: 8
                SymbolIcon { symbol: "arrow.down.circle"; size: 16; color: VantrelStyle.accentBlue }
                Text {
                    objectName: "mac-agent-download-label"
                    Layout.fillWidth: true
                    text: setup.downloadLabel
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.body
                    color: VantrelStyle.accentBlue
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: setup.openDownload() }
                }
            }
        }
        Text {
            objectName: "cloud-setup-footer"
            Layout.fillWidth: true
            Layout.leftMargin: 6
            text: setup.footer
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }
}
