// Setting up and checking this Mac's Private Mesh route: the address, what
// is missing, save and test, the set-up guide and the account row. Every
// text and decision comes from the section's model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    property string deviceId
    property bool guideExpanded: false
    // The account row: the screen runs the open-account action.
    signal openAccount()

    objectName: "private-mesh-setup-section"
    visible: mesh.shown
    spacing: 8

    PrivateMeshSetupModel {
        id: mesh
        deviceId: section.deviceId
    }

    SettingsSection {
        Layout.fillWidth: true
        title: mesh.header

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            TextField {
                objectName: "private-mesh-url-field"
                Layout.fillWidth: true
                placeholderText: "Mesh address"
                text: mesh.address
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                color: VantrelStyle.primaryText
                placeholderTextColor: VantrelStyle.placeholderText
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(1, 1, 1, 0.08)
                    border.color: Qt.rgba(1, 1, 1, 0.16)
                    border.width: 1
                }
                onTextEdited: mesh.address = text
            }

            RowLayout {
                objectName: "private-mesh-url-autofilled-note"
                visible: mesh.showsAutofilledNote
                spacing: 6
                SymbolIcon { symbol: "sparkles"; color: VantrelStyle.secondaryText; size: VantrelStyle.caption.pixelSize }
                Text {
                    text: "Filled in from this Mac's Tailscale name."
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
            }

            RowLayout {
                objectName: "private-mesh-autofill-error"
                Layout.fillWidth: true
                visible: mesh.autofillError.length > 0
                spacing: 6
                SymbolIcon { Layout.alignment: Qt.AlignTop; symbol: "exclamationmark.triangle"; color: VantrelStyle.red; size: VantrelStyle.caption.pixelSize }
                Text {
                    Layout.fillWidth: true
                    text: mesh.autofillError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.caption
                    color: VantrelStyle.red
                }
            }

            ColumnLayout {
                objectName: "private-mesh-not-published-warning"
                Layout.fillWidth: true
                visible: mesh.warningMessage.length > 0
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon { Layout.alignment: Qt.AlignTop; symbol: "exclamationmark.triangle.fill"; color: VantrelStyle.orange; size: VantrelStyle.caption.pixelSize }
                    Text {
                        Layout.fillWidth: true
                        text: mesh.warningMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                }
                TextEdit {
                    objectName: "private-mesh-not-published-command"
                    Layout.fillWidth: true
                    visible: mesh.warningCommand.length > 0
                    text: mesh.warningCommand
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "monospace"
                    font.pixelSize: VantrelStyle.caption.pixelSize
                    color: VantrelStyle.primaryText
                }
            }

            // Wraps rather than widening the card past the window.
            Flow {
                Layout.fillWidth: true
                spacing: 18
                SectionButton {
                    objectName: "save-private-mesh-button"
                    title: "Save Private Mesh"
                    symbol: "point.3.connected.trianglepath.dotted"
                    enabled: mesh.saveEnabled
                    onClicked: mesh.save()
                }
                SectionButton {
                    objectName: "test-private-mesh-button"
                    title: "Test Mesh"
                    symbol: "checkmark.circle"
                    enabled: mesh.testEnabled
                    onClicked: mesh.test()
                }
                SectionButton {
                    objectName: "paste-setup-code-button"
                    title: "Paste Setup Code"
                    symbol: "doc.on.clipboard"
                    onClicked: mesh.pasteSetupCode()
                }
            }

            RowLayout {
                objectName: "private-mesh-save-blocker"
                Layout.fillWidth: true
                visible: mesh.saveBlocker.length > 0
                spacing: 6
                SymbolIcon { Layout.alignment: Qt.AlignTop; symbol: "info.circle"; color: VantrelStyle.secondaryText; size: VantrelStyle.caption.pixelSize }
                Text {
                    Layout.fillWidth: true
                    text: mesh.saveBlocker
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
            }

            SectionButton {
                objectName: "private-mesh-guide-toggle"
                title: "Tailscale setup"
                symbol: section.guideExpanded ? "chevron.up.chevron.down" : "chevron.right"
                onClicked: section.guideExpanded = !section.guideExpanded
            }

            ColumnLayout {
                objectName: "private-mesh-guide"
                Layout.fillWidth: true
                visible: section.guideExpanded
                spacing: 8
                Repeater {
                    model: mesh.guideSteps
                    delegate: Text {
                        required property string step
                        Layout.fillWidth: true
                        text: step
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.caption
                        color: VantrelStyle.secondaryText
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: mesh.guideCommand.length > 0 ? mesh.guideCommandLead : mesh.guideMenuHint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
                TextEdit {
                    objectName: "private-mesh-guide-command"
                    Layout.fillWidth: true
                    visible: mesh.guideCommand.length > 0
                    text: mesh.guideCommand
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "monospace"
                    font.pixelSize: VantrelStyle.caption.pixelSize
                    color: VantrelStyle.secondaryText
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                implicitHeight: 1
                color: Qt.rgba(1, 1, 1, 0.1)
            }

            PrivateMeshAccountRow {
                row: mesh.accountRow
                onClicked: section.openAccount()
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: mesh.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
}
