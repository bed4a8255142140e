// Upkeep of the saved route the model selected for this Mac: rotate its
// token, ask to revoke its access on the Mac (the screen confirms), or
// forget it here. Every text and decision comes from the section's model.
import QtQuick
import QtQuick.Layouts
import Vantrel.Controller

ColumnLayout {
    id: section
    property string deviceId
    // The route target's kind; the section follows the model's selected route.
    property string routeKind
    // The screen presents its revocation confirmation for this route.
    signal revokeRequested(string routeId)

    objectName: "saved-route-access-section"
    visible: access.shown
    spacing: 8

    SavedRouteAccessModel {
        id: access
        deviceId: section.deviceId
    }

    SettingsSection {
        Layout.fillWidth: true
        title: access.header

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            SectionButton {
                objectName: "rotate-route-token-button"
                title: access.rotateTitle
                symbol: access.rotateSymbol
                enabled: access.rotateEnabled
                onClicked: access.rotate()
            }
            SectionButton {
                objectName: "revoke-route-access-button"
                title: access.revokeTitle
                symbol: "lock.slash"
                destructive: true
                enabled: access.revokeEnabled
                onClicked: section.revokeRequested(access.routeId)
            }
            SectionButton {
                objectName: "forget-saved-route-button"
                title: access.forgetTitle
                symbol: "trash"
                destructive: true
                onClicked: access.forget()
            }
        }
    }

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        text: access.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: VantrelStyle.caption
        color: VantrelStyle.secondaryText
    }
}
