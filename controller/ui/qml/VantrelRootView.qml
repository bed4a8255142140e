// The top of the controller's interface: the main screen the model's state
// calls for, the settings and account layers over it, the full-screen
// remote screen over everything, and the account-switch question. Decisions
// come from `RootViewState`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: root
    objectName: "vantrel-root-view"
    color: VantrelStyle.background

    // The controller window's live session; absent where no window hosts
    // the view (the render mode).
    property QtObject controllerWindow: null
    readonly property alias rootState: rootState

    RootViewState { id: rootState }

    function openRouteTarget(targetId) {
        const source = rootState.viewSource("DeviceDetailView.qml")
        if (!source) return null
        const page = stack.push(source, { targetId: targetId })
        // The page keeps the preview running when it gives way to the cover.
        if (page && "isFullScreenPresented" in page)
            page.isFullScreenPresented = Qt.binding(() => rootState.fullScreenPresented)
        if (page && page.presentFullScreen) page.presentFullScreen.connect(root.presentFullScreen)
        if (page && page.openAccount) page.openAccount.connect(root.openAccountFromRoutes)
        return page
    }
    function openSettings() { rootState.settingsPresented = true }
    function openAccount() { rootState.accountPresented = true }
    // The account rows of the route lists sign in or open the account page.
    function openAccountFromRoutes() { rootState.openAccountFromRoutes() }
    function presentFullScreen() { rootState.fullScreenPresented = true }
    function closeFullScreen() { rootState.closeFullScreenToRouteList() }
    function openLink(url) { rootState.openLink(url) }

    // The panel transitions: an interpolating spring's feel.
    component PanelMotion: NumberAnimation { duration: 320; easing.type: Easing.OutCubic }

    component ToolbarSymbol: AbstractButton {
        id: control
        property string symbol
        width: 30; height: 30
        Accessible.role: Accessible.Button
        Accessible.name: text
        // A bare glyph says nothing to a new user: its name on hover, gone
        // once a panel covers the toolbar.
        hoverEnabled: true
        ToolTip.visible: hovered && enabled
        ToolTip.delay: 500
        ToolTip.text: text
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                symbol: control.symbol
                size: VantrelStyle.medium18.pixelSize + 4
                color: VantrelStyle.primaryText
                opacity: control.enabled ? 1 : 0.35
            }
        }
        background: Item {}
    }

    StackView {
        id: stack
        objectName: "navigation-stack"
        anchors.fill: parent
        initialItem: panels
    }
    // A Mac's detail screen belongs to the device list: when the list gives
    // way (a failed start puts up the error screen), the detail goes with it,
    // or the error would wait unseen beneath it.
    Connections {
        target: rootState
        function onChanged() {
            if (rootState.screen !== "ready" && stack.depth > 1) stack.pop(null)
        }
    }

    Item {
        id: panels
        objectName: "root-panel-stack"

        // 1. The main content with its toolbar.
        Item {
            id: mainContent
            objectName: "root-main-content"
            width: panels.width
            height: panels.height
            x: rootState.contentOffset
            opacity: rootState.contentOpacity
            enabled: rootState.contentInteractive
            Behavior on x { PanelMotion {} }
            Behavior on opacity { PanelMotion {} }

            Text {
                id: title
                objectName: "navigation-title"
                x: 20; y: 14
                text: qsTr("Vantrel")
                textFormat: Text.PlainText
                font: VantrelStyle.semibold20
                color: VantrelStyle.primaryText
            }

            Row {
                objectName: "root-toolbar"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: title.verticalCenter
                spacing: 10
                z: 10
                ToolbarSymbol {
                    objectName: "native-black-refresh-button"
                    symbol: "arrow.clockwise"
                    text: qsTr("Refresh")
                    enabled: rootState.refreshEnabled
                    onClicked: rootState.refresh()
                }
                ToolbarSymbol {
                    objectName: "root-account-button"
                    symbol: "person.crop.circle"
                    text: qsTr("Account")
                    onClicked: root.openAccount()
                }
                ToolbarSymbol {
                    objectName: "root-settings-button"
                    symbol: "gearshape"
                    text: qsTr("Settings")
                    onClicked: root.openSettings()
                }
            }

            Item {
                id: screenArea
                anchors.fill: parent
                anchors.topMargin: 52
                anchors.bottomMargin: 8

                BusyIndicator {
                    objectName: "root-loading"
                    anchors.centerIn: parent
                    visible: rootState.screen === "loading"
                    running: visible
                }
                Loader {
                    objectName: "root-setup"
                    anchors.fill: parent
                    active: rootState.screen === "needsSetup"
                    source: active ? rootState.viewSource("CloudSetupView.qml") : ""
                }
                Loader {
                    id: deviceList
                    objectName: "root-device-list"
                    anchors.fill: parent
                    active: rootState.screen === "ready"
                    source: active ? rootState.viewSource("DeviceListView.qml") : ""
                }
                Binding {
                    target: deviceList.item
                    property: "acceptIncomingConnections"
                    value: rootState.acceptIncomingConnections
                    when: deviceList.item !== null
                }
                Connections {
                    target: deviceList.item
                    ignoreUnknownSignals: true
                    function onOpenRouteTarget(targetId) { root.openRouteTarget(targetId) }
                    function onOpenAccount() { root.openAccountFromRoutes() }
                }
                ErrorStateView {
                    anchors.fill: parent
                    visible: rootState.screen === "error"
                    message: rootState.errorMessage
                    onRetry: rootState.retry()
                }
            }

        }

        // 2. and 3. The settings and account layers: opaque, from the
        // trailing edge.
        component Layer: Rectangle {
            id: layer
            property bool presented
            property string file
            signal back()
            width: panels.width
            height: panels.height
            color: "black"
            visible: opacity > 0
            opacity: presented ? 1 : 0
            x: presented ? 0 : width
            Behavior on x { PanelMotion {} }
            Behavior on opacity { PanelMotion {} }
            // Nothing under the layer takes a click.
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
            Loader {
                id: content
                anchors.fill: parent
                active: layer.presented || layer.visible
                source: active ? rootState.viewSource(layer.file) : ""
            }
            Connections {
                target: content.item
                ignoreUnknownSignals: true
                function onDone() { layer.back() }
            }
            // Until the view is built in, the layer still has its way back.
            Button {
                objectName: layer.objectName + "-back"
                visible: content.status !== Loader.Ready
                x: 12; y: 12
                text: qsTr("Back")
                onClicked: layer.back()
            }
        }
        Layer {
            objectName: "connection-settings-layer"
            z: 2
            presented: rootState.settingsPresented
            file: "ConnectionSettingsView.qml"
            onBack: rootState.settingsPresented = false
        }
        Layer {
            objectName: "account-center-layer"
            z: 3
            presented: rootState.accountPresented
            file: "AccountCenterView.qml"
            onBack: rootState.accountPresented = false
        }
    }

    // The full-screen remote screen over the whole window.
    Rectangle {
        id: cover
        objectName: "full-screen-cover"
        anchors.fill: parent
        z: 100
        color: "black"
        opacity: rootState.fullScreenPresented ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        Loader {
            id: session
            objectName: "full-screen-session"
            anchors.fill: parent
            active: root.controllerWindow !== null
            source: active ? rootState.viewSource("ControllerWindow.qml") : ""
            onLoaded: item.presented = Qt.binding(() => rootState.fullScreenPresented)
        }
        Connections {
            target: session.item
            ignoreUnknownSignals: true
            function onCloseRequested() { root.closeFullScreen() }
        }
    }

    // A question or notice over the whole window: its title, its message,
    // then the buttons given to it.
    component AlertOverlay: Rectangle {
        id: overlay
        property string title
        property string message
        property string messageName
        default property alias buttons: card.data
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 320)
            height: card.implicitHeight + 32
            radius: 14
            color: "#2c2c2e"
            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: overlay.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: VantrelStyle.semibold17
                    color: VantrelStyle.primaryText
                }
                Text {
                    objectName: overlay.messageName
                    Layout.fillWidth: true
                    text: overlay.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: VantrelStyle.caption
                    color: VantrelStyle.secondaryText
                }
            }
        }
    }

    // A link the desktop could not open.
    AlertOverlay {
        objectName: "link-failure-alert"
        z: 150
        visible: rootState.linkFailureMessage !== ""
        title: qsTr("Vantrel could not open the link.")
        message: rootState.linkFailureMessage
        messageName: "link-failure-message"
        // One line that scrolls and selects: a sign-in link is too long to read.
        TextField {
            objectName: "link-failure-address"
            Layout.fillWidth: true
            text: rootState.linkFailureAddress
            readOnly: true
            selectByMouse: true
            font: VantrelStyle.caption
            color: VantrelStyle.primaryText
            Component.onCompleted: cursorPosition = 0
        }
        Button {
            objectName: "link-failure-copy-button"
            Layout.fillWidth: true
            text: rootState.linkFailureCopied ? qsTr("Copied") : qsTr("Copy Link")
            onClicked: rootState.copyLinkFailureAddress()
        }
        Button {
            objectName: "link-failure-ok-button"
            Layout.fillWidth: true
            text: qsTr("OK")
            onClicked: rootState.dismissLinkFailure()
        }
    }

    // The account-switch question.
    AlertOverlay {
        objectName: "account-replacement-alert"
        z: 200
        visible: rootState.accountReplacementPresented
        title: rootState.accountReplacementTitle
        message: rootState.accountReplacementMessage
        messageName: "account-replacement-message"
        Button {
            objectName: "keep-current-account-button"
            Layout.fillWidth: true
            text: qsTr("Keep Current Account")
            onClicked: rootState.keepCurrentAccount()
        }
        Button {
            objectName: "switch-account-button"
            Layout.fillWidth: true
            text: qsTr("Switch Account")
            palette.buttonText: VantrelStyle.red
            onClicked: rootState.switchAccount()
        }
    }
}
