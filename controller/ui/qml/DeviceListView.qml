// The controller's main screen once the model is ready: readiness, the
// Macs it can reach by route, the optional cloud registration, a support
// card for the last problem and the version lines. Choosing a Mac asks the
// root view to open it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Flickable {
    id: view
    // The persisted "vantrel.acceptIncomingConnections", bound by the root view.
    property bool acceptIncomingConnections: true
    signal openRouteTarget(string targetId)
    signal openAccount()

    objectName: "device-list-view"
    contentWidth: width
    contentHeight: column.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    DeviceList {
        id: list
        acceptIncomingConnections: view.acceptIncomingConnections
    }

    component Card: Rectangle {
        property string header
        property string footer
        default property alias content: body.data
        Layout.fillWidth: true
        implicitHeight: stack.implicitHeight
        color: "transparent"
        ColumnLayout {
            id: stack
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 6
            Text {
                Layout.leftMargin: 6
                visible: text.length > 0
                text: header.toUpperCase()
                textFormat: Text.PlainText
                font: VantrelStyle.captionSemibold
                color: VantrelStyle.secondaryText
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: body.implicitHeight + 24
                radius: 14
                color: Qt.rgba(1, 1, 1, 0.06)
                ColumnLayout {
                    id: body
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 6
                visible: text.length > 0
                text: footer
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.caption
                color: VantrelStyle.secondaryText
            }
        }
    }

    component GuideStep: RowLayout {
        property string symbol
        property string label
        spacing: 8
        SymbolIcon { symbol: parent.symbol; size: 16; color: VantrelStyle.accentBlue }
        Text {
            Layout.fillWidth: true
            text: parent.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.callout
            color: VantrelStyle.primaryText
        }
    }

    component LinkRow: AbstractButton {
        id: link
        property string symbol
        property string label
        property color tint: VantrelStyle.accentBlue
        Layout.fillWidth: true
        padding: 0
        background: Item {}
        onClicked: list.openDownload()
        contentItem: RowLayout {
            spacing: 8
            SymbolIcon { symbol: link.symbol; size: 16; color: link.tint }
            Text {
                Layout.fillWidth: true
                text: link.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.callout
                color: link.tint
            }
        }
    }

    // Sections come and go by key: a positioner takes a removed one at once,
    // where a layout can still hold it through its pass.
    Column {
        id: column
        x: 16
        y: 16
        width: view.width - 32
        spacing: 18

        Repeater {
            model: list.sections
            delegate: Loader {
                required property string name
                width: column.width
                sourceComponent: ({
                    "readiness": readinessSection,
                    "incoming-connections-banner": bannerSection,
                    "get-started": guideSection,
                    "route-choice": routeChoiceSection,
                    "local-routes": localSection,
                    "private-mesh-routes": meshSection,
                    "enrollment-approval": approvalSection,
                    "cloud-registration": registrationSection,
                    "support-card": supportSection,
                    "app-version": appVersionSection,
                    "controller-version": controllerVersionSection
                })[name]
            }
        }
    }

    Component {
        id: readinessSection
        Card { ControlReadinessCard { Layout.fillWidth: true; readiness: list.readiness } }
    }

    Component {
        id: bannerSection
        Rectangle {
            objectName: "incoming-connections-banner"
            implicitHeight: banner.implicitHeight + 24
            radius: 14
            color: Qt.rgba(VantrelStyle.orange.r, VantrelStyle.orange.g, VantrelStyle.orange.b, 0.15)
            RowLayout {
                id: banner
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                SymbolIcon {
                    Layout.alignment: Qt.AlignTop
                    symbol: "exclamationmark.triangle.fill"
                    size: 20
                    color: VantrelStyle.orange
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: qsTr("Incoming connections are off")
                        textFormat: Text.PlainText
                        font: VantrelStyle.semibold17
                        color: VantrelStyle.primaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: list.texts.incomingConnectionsOff
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: VantrelStyle.callout
                        color: VantrelStyle.secondaryText
                    }
                }
            }
        }
    }

    Component {
        id: guideSection
        Card {
            objectName: "get-started-guide"
            header: qsTr("Get Started")
            Text {
                Layout.fillWidth: true
                text: list.texts.getStartedHeadline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VantrelStyle.semibold17
                color: VantrelStyle.primaryText
            }
            GuideStep { Layout.fillWidth: true; symbol: "1.circle"; label: qsTr("Install the Vantrel agent on your Mac.") }
            GuideStep {
                Layout.fillWidth: true
                symbol: "2.circle"
                label: qsTr("Sign in to the same Vantrel account on both devices.")
            }
            GuideStep {
                Layout.fillWidth: true
                symbol: "3.circle"
                label: qsTr("Your Mac appears below on the same Wi-Fi. Tap it to connect.")
            }
            LinkRow { objectName: "mac-download-link"; symbol: "arrow.down.circle"; label: list.texts.downloadLinkText }
            LinkRow { objectName: "add-new-device-link"; symbol: "plus.circle"; label: qsTr("Add New Device") }
        }
    }

    Component {
        id: routeChoiceSection
        Card {
            footer: list.routeChoiceFooter
            RouteChoiceSummary { Layout.fillWidth: true }
        }
    }

    Component {
        id: localSection
        Card {
            LocalRouteSection {
                Layout.fillWidth: true
                section: list.localSection
                rows: list.localRows
                hiddenRows: list.hiddenRows
                onOpenRouteTarget: (targetId) => view.openRouteTarget(targetId)
            }
        }
    }

    Component {
        id: meshSection
        Card {
            DirectAccessRouteSection {
                Layout.fillWidth: true
                section: list.meshSection
                rows: list.meshRows
                onOpenRouteTarget: (targetId) => view.openRouteTarget(targetId)
                onOpenAccount: view.openAccount()
            }
        }
    }

    Component {
        id: approvalSection
        Card {
            footer: qsTr("Fallback only: use this when your own Mac cannot verify the shared account automatically.")
            TextField {
                objectName: "enrollment-approval-code-field"
                Layout.fillWidth: true
                placeholderText: qsTr("Enrollment approval code")
                text: list.enrollmentApprovalCode
                inputMethodHints: Qt.ImhNoPredictiveText
                onTextEdited: list.enrollmentApprovalCode = text
            }
            Button {
                objectName: "approve-mac-button"
                text: qsTr("Approve Mac")
                icon.name: "emblem-default"
                enabled: list.approveEnabled
                onClicked: list.approveMacPairing()
            }
        }
    }

    Component {
        id: registrationSection
        Card {
            header: qsTr("Cloud Account (Invite Only)")
            footer: qsTr("Not needed for Local Network or Private Mesh control. Cloud registration is invite-only and requires a bootstrap token from Vantrel support.")
            TextField {
                objectName: "owner-name-field"
                Layout.fillWidth: true
                placeholderText: qsTr("Owner")
                text: list.ownerDisplayName
                onTextEdited: list.ownerDisplayName = text
            }
            TextField {
                objectName: "controller-name-field"
                Layout.fillWidth: true
                placeholderText: list.texts.controllerNamePlaceholder
                text: list.controllerName
                onTextEdited: list.controllerName = text
            }
            TextField {
                objectName: "bootstrap-token-field"
                Layout.fillWidth: true
                placeholderText: qsTr("Bootstrap token")
                echoMode: TextInput.Password
                text: list.bootstrapToken
                onTextEdited: list.bootstrapToken = text
            }
            Button {
                objectName: "register-controller-button"
                text: list.texts.registerTitle
                enabled: list.registerEnabled
                onClicked: list.registerController()
            }
        }
    }

    Component {
        id: supportSection
        // The card reads the model's last message itself.
        Loader {
            objectName: "session-status-message"
            source: "RouteSupportDiagnosticCard.qml"
        }
    }

    Component {
        id: appVersionSection
        Text {
            objectName: "app-version-footer"
            horizontalAlignment: Text.AlignHCenter
            text: list.texts.appVersion
            textFormat: Text.PlainText
            font: VantrelStyle.caption2
            color: VantrelStyle.tertiaryText
        }
    }

    Component {
        id: controllerVersionSection
        Text {
            objectName: "mac-agent-version-label"
            text: list.texts.controllerVersion
            textFormat: Text.PlainText
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }
}
