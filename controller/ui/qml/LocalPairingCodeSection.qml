// The Local Pairing Code fallback: the code entry with "Trust This Mac"
// (and "Cancel" during an attended pairing), or the offer to start one.
// Texts and enablement come from `detail` (DeviceDetailObject).
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    objectName: "local-pairing-code-section"

    property var detail
    property bool showsEntry: false
    property bool showsCeremony: false

    visible: showsEntry || showsCeremony
    spacing: 18

    SettingsSection {
        objectName: "local-pairing-section"
        Layout.fillWidth: true
        visible: section.showsEntry
        title: "Local Pairing"

        DetailTextField {
            objectName: "local-pairing-code-field"
            placeholderText: "Local Pairing Code"
            text: section.detail ? section.detail.pairingCode : ""
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
            onTextEdited: if (section.detail) section.detail.pairingCode = text
            // Return in the one field trusts the Mac, as its button does.
            onAccepted: if (section.detail && section.detail.trustEnabled) section.detail.trustThisMac()
        }

        Text {
            objectName: "imported-pairing-code-notice"
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: section.detail ? section.detail.showsImportedCodeNotice : false
            text: "A setup code you imported is ready and will be used for this Mac."
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
            wrapMode: Text.Wrap
        }

        DetailActionButton {
            objectName: "load-local-pairing-button"
            Layout.topMargin: 8
            title: "Trust This Mac"
            symbol: "key"
            fill: VantrelStyle.accentGreen
            tint: "black"
            enabled: section.detail ? section.detail.trustEnabled : false
            onClicked: section.detail.trustThisMac()
        }

        DetailActionButton {
            objectName: "cancel-local-pairing-button"
            title: "Cancel"
            tint: VantrelStyle.red
            visible: section.detail ? section.detail.showsCancelPairing : false
            enabled: section.detail ? section.detail.cancelPairingEnabled : false
            onClicked: section.detail.cancelPairing()
        }

        DetailSectionFooter {
            objectName: "local-pairing-footer"
            text: section.detail ? section.detail.pairingFooter : ""
        }
    }

    SettingsSection {
        objectName: "local-pairing-ceremony-section"
        Layout.fillWidth: true
        visible: section.showsCeremony

        DetailActionButton {
            objectName: "open-local-pairing-ceremony-button"
            Layout.topMargin: 0
            title: "Pair with a Local Pairing Code"
            symbol: "key"
            onClicked: section.detail.openPairingCeremony()
        }

        DetailSectionFooter {
            objectName: "local-pairing-ceremony-footer"
            text: section.detail ? section.detail.ceremonyFooter : ""
        }
    }
}
