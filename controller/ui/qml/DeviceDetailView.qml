// One host's detail screen: the start button and why it may not start yet,
// the support card, Local Pairing, the route sections, the security monitor
// and, once the host's snapshot is loaded, the connected sections. Every
// text and rule comes from `detail` (DeviceDetailObject).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: view
    objectName: "device-detail-view"

    property string targetId
    // The root view's full-screen cover is up: leaving keeps the preview.
    property bool isFullScreenPresented: false
    readonly property string title: detail.title
    readonly property alias detail: detail
    signal presentFullScreen()
    // The Private Mesh section's account row.
    signal openAccount()

    implicitWidth: 460
    implicitHeight: 900
    color: VantrelStyle.background

    function has(section) { return detail.sections.indexOf(section) >= 0 }
    function colorOf(name) {
        if (name === "orange") return VantrelStyle.orange
        if (name === "accentGreen") return VantrelStyle.accentGreen
        if (name === "accentPurple") return VantrelStyle.accentPurple
        return VantrelStyle.secondaryText
    }

    DeviceDetail {
        id: detail
        targetId: view.targetId
        isFullScreenPresented: view.isFullScreenPresented
        onPresentFullScreen: view.presentFullScreen()
    }

    // A section that opens below the fold is scrolled into sight, and kept
    // there while its content arrives, until the person scrolls.
    property Item revealTarget: null
    function reveal(target) {
        revealTarget = target
        Qt.callLater(view.scrollToRevealTarget)
    }
    function scrollToRevealTarget() {
        if (!revealTarget || !revealTarget.visible) return
        const top = revealTarget.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + revealTarget.height
        let y = flick.contentY
        if (bottom > y + flick.height) y = bottom - flick.height
        // Its top first when it is taller than the window.
        if (top < y) y = top
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }
    Connections {
        target: view.revealTarget
        function onHeightChanged() { Qt.callLater(view.scrollToRevealTarget) }
        function onYChanged() { Qt.callLater(view.scrollToRevealTarget) }
    }

    // A card or warning that comes or goes above the pointer would move the
    // controls under it (a click meant for Refresh landed on Lock Down): the
    // scroll takes up the change instead, so what the pointer is on stays.
    property var shownExtents: ({})
    property real pendingShift: 0
    function keepPointerContent(name, item) {
        const extent = item.visible ? item.height + column.spacing : 0
        const before = shownExtents[name] === undefined ? extent : shownExtents[name]
        shownExtents[name] = extent
        const delta = extent - before
        if (delta === 0 || !pointer.hovered) return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        if (top >= flick.contentY + pointer.point.position.y) return
        pendingShift += delta
        Qt.callLater(view.applyPendingShift)
    }
    function applyPendingShift() {
        if (pendingShift === 0) return
        const limit = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.max(0, Math.min(flick.contentY + pendingShift, limit))
        pendingShift = 0
    }

    Flickable {
        id: flick
        objectName: "device-detail-scroll"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        onContentHeightChanged: if (view.revealTarget) Qt.callLater(view.scrollToRevealTarget)
        onMovementStarted: view.revealTarget = null
        onHeightChanged: if (view.revealTarget) Qt.callLater(view.scrollToRevealTarget)

        HoverHandler { id: pointer }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 18

            // Back to the list the screen was opened from.
            DetailActionButton {
                objectName: "navigation-back-button"
                visible: view.StackView.view !== null && view.StackView.index > 0
                title: qsTr("Back")
                symbol: "chevron.left"
                Layout.fillWidth: false
                onClicked: view.StackView.view.pop()
            }

            Text {
                objectName: "device-detail-title"
                Layout.fillWidth: true
                text: detail.title
                textFormat: Text.PlainText
                font: VantrelStyle.semibold20
                color: VantrelStyle.primaryText
                elide: Text.ElideRight
            }

            // Start-session section.
            SettingsSection {
                objectName: "start-session-section"
                Layout.fillWidth: true

                RowLayout {
                    objectName: "device-row"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 12
                    SymbolIcon {
                        Layout.preferredWidth: 28
                        size: 22
                        symbol: detail.rowSymbol
                        color: view.colorOf(detail.rowSymbolColor)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "device-row-name"
                            Layout.fillWidth: true
                            text: detail.title
                            textFormat: Text.PlainText
                            font: VantrelStyle.semibold17
                            color: VantrelStyle.primaryText
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "device-row-detail"
                            Layout.fillWidth: true
                            text: detail.rowDetail
                            textFormat: Text.PlainText
                            font: VantrelStyle.callout
                            color: detail.rowDetailIsWarning ? VantrelStyle.orange : VantrelStyle.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                    Text {
                        objectName: "device-row-status"
                        text: detail.rowStatus
                        textFormat: Text.PlainText
                        font: VantrelStyle.caption
                        color: detail.rowDetailIsWarning ? VantrelStyle.orange : VantrelStyle.secondaryText
                    }
                }

                // The start button says the same while it waits: once is
                // enough where the window is short.
                RowLayout {
                    objectName: "device-loading-row"
                    visible: detail.isPreparingDevice && detail.startTitle !== detail.loadingText
                    spacing: 10
                    // Steps only while the row shows: a control-style busy
                    // indicator animates on the render thread at the
                    // display's rate, hidden or covered.
                    ActivitySpinner {
                        color: VantrelStyle.secondaryText
                        implicitWidth: 20
                        implicitHeight: 20
                    }
                    Text {
                        text: detail.loadingText
                        textFormat: Text.PlainText
                        font: VantrelStyle.callout
                        color: VantrelStyle.secondaryText
                    }
                }

                DetailActionButton {
                    objectName: "start-session-button"
                    Layout.topMargin: 8
                    title: detail.startTitle
                    symbol: detail.startSymbol
                    fill: VantrelStyle.accentBlue
                    enabled: detail.startEnabled
                    onClicked: detail.startSession()
                }

                // The host shows a session while a command channel is open:
                // so does this screen, with a way to end it.
                ColumnLayout {
                    objectName: "command-channel-notice"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    visible: detail.commandChannelNotice !== ""
                    spacing: 4

                    DetailWarningRow {
                        symbol: "antenna.radiowaves.left.and.right"
                        accent: VantrelStyle.accentGreen
                        message: detail.commandChannelNotice
                    }
                    DetailActionButton {
                        objectName: "end-command-channel-button"
                        title: "End Session"
                        symbol: "xmark.circle"
                        onClicked: detail.endCommandChannel()
                    }
                }

                Text {
                    objectName: "missing-permissions-message"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    visible: detail.missingPermissionsMessage !== ""
                    text: detail.missingPermissionsMessage
                    textFormat: Text.PlainText
                    font: VantrelStyle.callout
                    color: VantrelStyle.orange
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    objectName: "local-mac-agent-version-warning"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    visible: detail.versionWarning !== ""
                    spacing: 6
                    SymbolIcon { symbol: "arrow.down.app"; size: 12; color: VantrelStyle.orange }
                    Text {
                        Layout.fillWidth: true
                        text: detail.versionWarning
                        textFormat: Text.PlainText
                        font: VantrelStyle.caption
                        color: VantrelStyle.orange
                        wrapMode: Text.Wrap
                    }
                }
            }

            // Progress and success read beside the start button, where the
            // person waiting looks; faults keep their card further down.
            Loader {
                id: statusLinePlace
                objectName: "status-line-place"
                Layout.fillWidth: true
                onHeightChanged: view.keepPointerContent("statusLine", statusLinePlace)
                onVisibleChanged: view.keepPointerContent("statusLine", statusLinePlace)
                active: view.has("session-status-message")
                visible: active && item !== null && (item.showingFault || item.showingStatusLine)
                source: detail.viewSource("RouteSupportDiagnosticCard.qml")
                onLoaded: item.showsFault = false
            }

            // The way forward for a Mac met for the first time comes before
            // anything that explains why it is needed.
            LocalPairingCodeSection {
                Layout.fillWidth: true
                detail: detail
                showsEntry: view.has("local-pairing")
                showsCeremony: view.has("pairing-ceremony")
            }

            DetailWarningRow {
                id: hostReadinessWarning
                objectName: "host-readiness-warning"
                onHeightChanged: view.keepPointerContent(objectName, hostReadinessWarning)
                onVisibleChanged: view.keepPointerContent(objectName, hostReadinessWarning)
                visible: view.has("host-readiness-warning")
                symbol: "exclamationmark.triangle.fill"
                accent: VantrelStyle.orange
                message: detail.hostReadinessMessage
            }

            DetailWarningRow {
                id: pairingWarning
                objectName: "local-pairing-required-warning"
                onHeightChanged: view.keepPointerContent(objectName, pairingWarning)
                onVisibleChanged: view.keepPointerContent(objectName, pairingWarning)
                visible: view.has("local-pairing-required-warning")
                symbol: "key.fill"
                accent: VantrelStyle.accentGreen
                message: detail.localPairingWarning
            }

            Loader {
                id: supportCardPlace
                objectName: "support-card-place"
                Layout.fillWidth: true
                onHeightChanged: view.keepPointerContent("supportCard", supportCardPlace)
                onVisibleChanged: view.keepPointerContent("supportCard", supportCardPlace)
                active: view.has("session-status-message")
                visible: active && item !== null && (item.showingFault || item.showingStatusLine)
                source: detail.viewSource("RouteSupportDiagnosticCard.qml")
                onLoaded: item.showsStatusLine = false
            }

            // The route sections bring their own headers and footers.
            Loader {
                id: privateMesh
                objectName: "private-mesh-place"
                Layout.fillWidth: true
                active: view.has("private-mesh")
                visible: active
                source: detail.viewSource("PrivateMeshSetupSection.qml")
                onLoaded: item.deviceId = Qt.binding(() => detail.deviceId)
            }
            Connections {
                target: privateMesh.item
                ignoreUnknownSignals: true
                function onOpenAccount() { view.openAccount() }
            }

            Loader {
                id: savedRouteAccess
                objectName: "saved-route-access-place"
                Layout.fillWidth: true
                active: view.has("saved-route-access")
                visible: active
                source: detail.viewSource("SavedRouteAccessSection.qml")
                onLoaded: {
                    item.deviceId = Qt.binding(() => detail.deviceId)
                    item.routeKind = Qt.binding(() => detail.savedRouteKind)
                }
            }

            // The section asks; this screen confirms.
            Connections {
                target: savedRouteAccess.item
                ignoreUnknownSignals: true
                function onRevokeRequested(routeId) { detail.requestRevocation(routeId) }
            }

            Loader {
                objectName: "security-monitor-place"
                Layout.fillWidth: true
                active: view.has("security-monitor")
                visible: active
                source: detail.viewSource("SecurityMonitorSection.qml")
                onLoaded: item.deviceId = Qt.binding(() => detail.deviceId)
            }

            ConnectedSections {
                Layout.fillWidth: true
                visible: view.has("connected")
                detail: detail
                onRevealRequested: target => view.reveal(target)
            }
        }
    }

    // The app workspace, over the screen inside the same window.
    Loader {
        objectName: "app-profile-workspace"
        anchors.fill: parent
        z: 100
        active: detail.appProfilePresented
        visible: active
        source: active ? detail.viewSource(detail.workspaceView) : ""
        onLoaded: {
            if ("model" in item) item.model = detail.app
            if ("profile" in item) item.profile = detail.selectedAppProfileId
            item.close = function() { detail.appProfilePresented = false }
        }
    }

    Dialog {
        id: revocation
        objectName: "revoke-direct-access-dialog"
        x: (view.width - width) / 2
        y: 120
        width: Math.min(view.width - 40, 400)
        padding: 16
        modal: true
        visible: detail.revocationPending
        title: "Revoke Direct Access?"
        palette.window: "#1c1c1e"
        palette.windowText: VantrelStyle.primaryText
        palette.button: Qt.rgba(1, 1, 1, 0.12)
        palette.buttonText: VantrelStyle.primaryText
        onClosed: detail.dismissRevocation()

        // The message wraps at the dialog's width; its own unwrapped width
        // is kept out of the dialog's, which would feed back into the wrap.
        contentHeight: revocationMessage.implicitHeight
        // Summed here rather than by the style, whose sum also reads the
        // header's and footer's widths back from the dialog's.
        implicitHeight: topPadding + bottomPadding + contentHeight + revocationHeader.implicitHeight + spacing
                        + revocationButtons.implicitHeight + 16 + spacing
        header: Text {
            id: revocationHeader
            text: revocation.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            padding: 12
            font.bold: true
            color: VantrelStyle.primaryText
        }
        contentItem: Item {
            Text {
                id: revocationMessage
                width: parent.width
                text: "This deletes the Mac's route token and ends active Private Mesh sessions. You can create a new route later from the same local Wi-Fi."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: VantrelStyle.primaryText
                font: VantrelStyle.callout
            }
        }
        // One above the other at the dialog's width: a button box would
        // size them by their titles, which wrap in a narrow window.
        footer: Item {
            implicitHeight: revocationButtons.implicitHeight + 16
            ColumnLayout {
                id: revocationButtons
                x: 16
                width: parent.width - 32
                spacing: 0
                DetailActionButton {
                    objectName: "confirm-revoke-direct-access-button"
                    title: "Revoke Direct Access"
                    tint: VantrelStyle.red
                    onClicked: detail.confirmRevocation()
                }
                DetailActionButton {
                    objectName: "cancel-revoke-direct-access-button"
                    title: "Cancel"
                    onClicked: detail.dismissRevocation()
                }
            }
        }
    }
}
