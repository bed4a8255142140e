// The status window: readiness, permission set-up, pairing, routes,
// sessions, security and account, as the presenter decided them.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    color: "#f5f5f7"
    implicitWidth: 560
    implicitHeight: 760

    // Each label and button is its own object: a change re-evaluates only
    // the items that show it.
    component Line: Text {
        property string name
        readonly property QtObject entry: statusWindow.label(name)
        text: entry.text
        color: entry.color
        visible: !entry.hidden && text.length > 0
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        font.pixelSize: 13
    }
    component Action: Button {
        property string selector
        objectName: "statusAction:" + selector
        readonly property QtObject entry: statusWindow.button(selector)
        text: entry.text
        enabled: entry.enabled
        visible: text.length > 0
        onClicked: statusWindow.act(selector)
    }
    component Card: Rectangle {
        default property alias content: column.data
        property string heading
        color: "white"
        radius: 10
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 24
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4
            Text { text: heading; font.pixelSize: 11; font.bold: true; color: "#6e6e73"; visible: heading.length > 0 }
        }
    }
    component Row2: RowLayout {
        property string badge
        property string value
        Layout.fillWidth: true
        Line { name: badge; Layout.fillWidth: false; Layout.preferredWidth: 130; font.bold: true }
        Line { name: value }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: root.width - 32
            x: 16
            spacing: 12

            Item { implicitHeight: 4 }
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Line { name: "titleLabel"; font.pixelSize: 22; font.bold: true }
                    Line { name: "subtitleLabel" }
                }
                Line { name: "stateBadge"; Layout.fillWidth: false; font.bold: true; horizontalAlignment: Text.AlignRight }
            }

            Card {
                heading: "READINESS"
                Rectangle { color: statusWindow.accent; height: 3; Layout.fillWidth: true; radius: 2 }
                Line { name: "readinessTitleLabel"; font.pixelSize: 16; font.bold: true }
                Line { name: "readinessDetailLabel" }
                Line { name: "readinessActionLabel" }
            }

            Card {
                visible: statusWindow.permissionSetupVisible
                Line { name: "permissionSetupTitle"; font.bold: true; font.pixelSize: 15 }
                Line { name: "permissionSetupDetail" }
                Line { name: "permissionSetupProgress" }
                RowLayout {
                    Text { text: "Screen Recording"; font.pixelSize: 13; Layout.preferredWidth: 130 }
                    Line { name: "screenRecordingStatus" }
                    Action { selector: "openScreenRecordingSetup" }
                }
                RowLayout {
                    Text { text: "Accessibility"; font.pixelSize: 13; Layout.preferredWidth: 130 }
                    Line { name: "accessibilityStatus" }
                    Action { selector: "openAccessibilitySetup" }
                }
                RowLayout {
                    Action { selector: "requestPermissions" }
                    Action { selector: "checkPermissions" }
                }
            }

            ColumnLayout {
                visible: statusWindow.appContentVisible
                Layout.fillWidth: true
                spacing: 12

                GridLayout {
                    columns: 2
                    Layout.fillWidth: true
                    columnSpacing: 12
                    rowSpacing: 12
                    Card { heading: "AGENT"
                        Line { name: "stateCardValue"; font.bold: true }
                        Line { name: "stateCardDetail" }
                    }
                    Card { heading: "SESSIONS"
                        Line { name: "sessionCardValue"; font.bold: true }
                        Line { name: "sessionCardDetail" }
                    }
                    Card { heading: "PERMISSIONS"
                        Line { name: "permissionCardValue"; font.bold: true }
                        Line { name: "permissionCardDetail" }
                    }
                    Card { heading: "SECURITY"
                        Line { name: "securityCardValue"; font.bold: true }
                        Line { name: "securityCardDetail" }
                    }
                }

                Card {
                    heading: "PAIRING"
                    Line { name: "pairingCodeValue"; font.pixelSize: 20; font.bold: true; font.family: "monospace" }
                    Line { name: "pairingExpiryValue" }
                    Line { name: "pairingApprovalHint"; color: "#6e6e73" }
                    RowLayout {
                        Action { selector: "copyPairingCode" }
                        Action { selector: "resetPairing" }
                    }
                }

                Card {
                    heading: "ROUTES"
                    Row2 { badge: "localRouteBadge"; value: "localRouteValue" }
                    Row2 { badge: "meshRouteBadge"; value: "meshRouteValue" }
                    Row2 { badge: "relayRouteBadge"; value: "relayRouteValue" }
                    RowLayout {
                        Action { selector: "openLocalNetworkSettings" }
                    }
                }

                Card {
                    heading: "ACCOUNT"
                    Line { name: "accountBadge"; font.bold: true }
                    Line { name: "accountValue" }
                    Action { selector: "openAccount" }
                }

                Card {
                    heading: "DETAILS"
                    Line { name: "permissionValue" }
                    Line { name: "heartbeatValue" }
                    Line { name: "sessionValue" }
                    Line { name: "transportValue" }
                    Line { name: "iPhoneMicrophoneValue" }
                    Line { name: "frameValue" }
                    Line { name: "commandValue" }
                    Line { name: "securityValue" }
                    Line { name: "auditValue" }
                    Line { name: "complianceValue"; color: "#6e6e73" }
                    Line { name: "errorValue" }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Action { selector: "startAgent" }
                    Action { selector: "emergencyStop" }
                    Action { selector: "openAuditLog" }
                }
                RowLayout {
                    Action { selector: "openScreenRecordingSettings" }
                    Action { selector: "openAccessibilitySettings" }
                }
            }
            Line { name: "versionLabel"; font.pixelSize: 11 }
            Item { implicitHeight: 8 }
        }
    }
}
