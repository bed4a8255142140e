// The full-screen remote screen in the root view's cover: the host's screen
// (native video or the latest fallback frame) at the screen's rectangle, the
// gesture layer over it, the session toolbar, the window-switcher panel and
// the top hint banner. Texts, geometry and actions come from `remote`
// (RemoteScreenFullScreen); the window's keys and wheel stay with
// `controllerWindow`'s input bridge. Closing asks the root view.
//
// `presented` is the root view's own cover flag, not the window's live
// control: a workspace posts the same presentation notice, and the screen
// must neither appear nor close (ending the session) for it.
import QtQuick
import QtQuick.Controls
import Vantrel.Controller

Rectangle {
    id: root
    objectName: "remote-screen-full-screen"
    color: "black"
    signal closeRequested()
    property bool presented: false

    readonly property alias remote: remote

    RemoteScreenFullScreen {
        id: remote
        presented: root.presented
        windowWidth: root.width
        windowHeight: root.height
        onCloseRequested: root.closeRequested()
    }

    // The window below the toolbar's band: the picture shows here and only
    // here, so the toolbar and its hints never cover the host's top edge.
    Item {
        id: pictureArea
        objectName: "remote-picture-area"
        x: 0
        y: Math.min(remote.pictureTop, root.height)
        width: root.width
        height: Math.max(0, root.height - y)
        clip: true

        // The video surface: one accessible element at the picture's
        // rectangle (in the window's coordinates), or the whole area while
        // it waits.
        Item {
            id: surfaceArea
            objectName: "mac-desktop-screen-surface"
            x: remote.hasVideoRect ? remote.videoRect.x : 0
            y: remote.hasVideoRect ? remote.videoRect.y - pictureArea.y : 0
            width: remote.hasVideoRect ? remote.videoRect.width : pictureArea.width
            height: remote.hasVideoRect ? remote.videoRect.height : pictureArea.height
            // A zoom step eases in; a pinch or a pan follows the fingers at once.
            Behavior on x { enabled: remote.zoomAnimated; NumberAnimation { duration: remote.zoomAnimationMilliseconds; easing.type: Easing.OutCubic } }
            Behavior on y { enabled: remote.zoomAnimated; NumberAnimation { duration: remote.zoomAnimationMilliseconds; easing.type: Easing.OutCubic } }
            Behavior on width { enabled: remote.zoomAnimated; NumberAnimation { duration: remote.zoomAnimationMilliseconds; easing.type: Easing.OutCubic } }
            Behavior on height { enabled: remote.zoomAnimated; NumberAnimation { duration: remote.zoomAnimationMilliseconds; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Graphic
            Accessible.name: remote.surfaceLabel
            readonly property bool showsNative: surface.videoActive
            readonly property bool showsFallback: !showsNative && remote.hasVideoRect && remote.hasFallbackImage

            NativeVideoSurface {
                id: surface
                objectName: "videoSurface"
                anchors.fill: parent
            }
            RemoteScreenFrame {
                objectName: "fallback-frame"
                anchors.fill: parent
                screen: remote
                visible: surfaceArea.showsFallback
            }
        }
    }

    // A session that is over is said so, with the way back, instead of
    // waiting for a picture that will not come.
    Column {
        objectName: "session-ended-indication"
        anchors.centerIn: pictureArea
        spacing: 10
        visible: controllerWindow.sessionEndText !== ""
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "xmark.circle"
            size: 34
            color: Qt.rgba(1, 1, 1, 0.78)
        }
        Text {
            objectName: "session-ended-text"
            anchors.horizontalCenter: parent.horizontalCenter
            text: controllerWindow.sessionEndText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "This session is over. Close returns to the host's screen."
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 12
        }
    }

    Column {
        objectName: "waiting-indication"
        anchors.centerIn: pictureArea
        spacing: 10
        visible: !surfaceArea.showsNative && !surfaceArea.showsFallback && controllerWindow.sessionEndText === ""
        ActivitySpinner { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "display"
            size: 34
            color: Qt.rgba(1, 1, 1, 0.78)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: remote.waitingText
            color: Qt.rgba(1, 1, 1, 0.78)
            font.pixelSize: 16
        }
        // What the native receiver last said, under the waiting text.
        Text {
            objectName: "receiver-status"
            anchors.horizontalCenter: parent.horizontalCenter
            text: controllerWindow.waitingText
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.5)
            font.pixelSize: 12
        }
    }

    // Taps, holds, drags and pinches over the whole surface, margins
    // included. The layer stays put while the picture zooms and pans under
    // it, so a drag is measured against the window, not the moving picture.
    Loader {
        id: gestures
        objectName: "gesture-layer"
        anchors.fill: parent
        enabled: remote.presented
        source: remote.viewSource("RemoteScreenGestureLayer.qml")
        onLoaded: {
            item.app = Qt.binding(function() { return remote.app })
            item.screen = remote
            item.hint.connect(remote.showActionHint)
        }
    }
    Connections {
        target: remote
        function onGesturesAppear() { if (gestures.item) gestures.item.appear() }
        function onGesturesDisappear() { if (gestures.item) gestures.item.disappear() }
        function onMenusClosed() {
            qualityMenu.close()
            transportMenu.close()
        }
    }

    // The toolbar's band is no part of the picture: a press between its
    // buttons or on the hint banner stops here, so the trackpad under it
    // neither taps nor holds the host.
    MouseArea {
        objectName: "toolbar-band"
        x: 0
        y: 0
        width: root.width
        height: pictureArea.y
        acceptedButtons: Qt.AllButtons
    }

    component ToolbarButton: Rectangle {
        property string symbol
        property string label
        property string identifier
        signal pressed()
        width: 32; height: 32
        color: "transparent"
        objectName: identifier !== "" ? identifier : label
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: identifier
        Accessible.onPressAction: pressed()
        ToolTip.visible: area.containsMouse
        ToolTip.text: label
        SymbolIcon {
            anchors.centerIn: parent
            symbol: parent.symbol
            size: 16
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: parent.pressed() }
    }
    component Divider: Rectangle { width: 1; height: 24; color: Qt.rgba(1, 1, 1, 0.16) }
    component ChoiceMenu: Popup {
        id: menu
        property var choices: null
        property bool ownSymbols: false
        property string note
        signal chosen(string choiceId)
        y: 40
        padding: 8
        background: Rectangle { radius: 8; color: "#2c2c2e" }
        Column {
            spacing: 4
            Repeater {
                model: menu.choices
                delegate: ItemDelegate {
                    objectName: "choice-" + model.id
                    width: 300
                    text: model.title
                    background: Rectangle { radius: 6; color: parent.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent" }
                    contentItem: Row {
                        spacing: 8
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: model.isSelected ? "checkmark.circle.fill"
                                                         : (menu.ownSymbols ? model.systemImage : "circle")
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: model.title
                            textFormat: Text.PlainText
                            color: "white"
                        }
                    }
                    onClicked: {
                        menu.close()
                        menu.chosen(model.id)
                    }
                }
            }
            Rectangle { visible: menu.note !== ""; width: 300; height: 1; color: Qt.rgba(1, 1, 1, 0.16) }
            Text { visible: menu.note !== ""; text: menu.note; color: Qt.rgba(1, 1, 1, 0.6); leftPadding: 12 }
        }
    }

    Rectangle {
        id: toolbar
        objectName: "sessionToolbar"
        x: 12
        y: remote.toolbarTop
        width: parent.width - 24
        height: remote.toolbarHeight
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.62)
        border.color: Qt.rgba(1, 1, 1, 0.14)
        border.width: 1
        Accessible.role: Accessible.ToolBar
        Accessible.name: "Session toolbar"

        Row {
            id: leading
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            ToolbarButton { symbol: "xmark"; label: "Close"; identifier: "close-remote-screen-button"; onPressed: remote.close() }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: sessionTitle
                objectName: "session-title"
                anchors.verticalCenter: parent.verticalCenter
                // A hint takes the title's place for its while.
                opacity: hint.shown ? 0 : 1
                width: Math.max(0, toolbar.width - trailing.width - 24 - 12 - 88)
                text: remote.sessionTitle
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.84)
                font.pixelSize: 12
                font.bold: true
                elide: Text.ElideRight
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            ToolbarButton { symbol: "rectangle.2.swap"; label: "Switch Windows"; identifier: "mac-desktop-switcher-button"; onPressed: remote.toggleSwitcher() }
            ToolbarButton { symbol: "doc.on.doc"; label: "Copy Mac Selection"; identifier: "mac-desktop-copy-selection-button"; onPressed: remote.copySelection() }
            ToolbarButton { symbol: "doc.on.clipboard"; label: remote.controllerClipboardLabel; identifier: "mac-desktop-paste-clipboard-button"; onPressed: remote.pasteClipboard() }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            ToolbarButton { visible: !remote.nativeVideoActive; identifier: "display-mode-button"; symbol: remote.displayModeSymbol; label: remote.displayModeLabel; onPressed: remote.toggleDisplayMode() }
            ToolbarButton { identifier: "pointer-mode-button"; symbol: remote.pointerModeSymbol; label: remote.pointerModeLabel; onPressed: remote.togglePointerMode() }
            ToolbarButton { identifier: "click-mode-button"; symbol: remote.clickModeSymbol; label: remote.clickModeLabel; onPressed: remote.toggleClickMode() }
            ToolbarButton { symbol: "minus.magnifyingglass"; label: "Zoom Out"; onPressed: remote.zoomOut() }
            ToolbarButton { symbol: "plus.magnifyingglass"; label: "Zoom In"; onPressed: remote.zoomIn() }
            Divider { anchors.verticalCenter: parent.verticalCenter }
            ToolbarButton { symbol: "arrow.up"; label: "Scroll Up"; onPressed: remote.scrollUp() }
            ToolbarButton { symbol: "arrow.down"; label: "Scroll Down"; onPressed: remote.scrollDown() }
            ToolbarButton {
                identifier: "quality-menu"
                symbol: "gearshape"
                label: remote.qualityLabel
                onPressed: qualityMenu.open()
                ChoiceMenu {
                    id: qualityMenu
                    x: -260
                    choices: remote.qualityChoices
                    onChosen: (choiceId) => remote.selectQuality(choiceId)
                }
            }
            ToolbarButton {
                identifier: "transport-menu"
                symbol: "antenna.radiowaves.left.and.right"
                label: remote.transportLabel
                onPressed: transportMenu.open()
                ChoiceMenu {
                    id: transportMenu
                    x: -290
                    choices: remote.transportChoices
                    ownSymbols: true
                    note: "Applies to the next session"
                    onChosen: (choiceId) => remote.selectTransport(choiceId)
                }
            }
        }
    }

    // The window switcher over the screen; a tap beside it closes it.
    Item {
        id: switcherLayer
        objectName: "window-switcher-panel"
        anchors.fill: parent
        z: 5
        visible: opacity > 0
        opacity: remote.switcherVisible ? 1 : 0
        scale: remote.switcherVisible ? 1 : 0.98
        Behavior on opacity { NumberAnimation { duration: 180 } }
        Behavior on scale { NumberAnimation { duration: 180 } }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.26)
            MouseArea { anchors.fill: parent; onClicked: remote.closeSwitcher() }
        }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(remote.switcherWidth, parent.width - 132)
            height: Math.min(remote.switcherHeight, parent.height - 24)
            radius: 10
            color: "#1c1c1e"
            border.color: Qt.rgba(1, 1, 1, 0.16)
            border.width: 1
            clip: true
            MouseArea { anchors.fill: parent }
            Loader {
                anchors.fill: parent
                active: remote.switcherVisible
                source: remote.viewSource("LauncherSwitcherSheet.qml")
                onLoaded: {
                    item.model = Qt.binding(function() { return remote.app })
                    item.close = function() { remote.closeSwitcher() }
                }
            }
        }
    }

    // The top hint banner, in the toolbar's band between its title's start
    // and its trailing buttons, so it covers neither the picture nor a
    // button.
    Rectangle {
        id: hint
        objectName: "full-screen-top-hint"
        readonly property bool shown: remote.topHintText !== ""
        readonly property real slotLeft: toolbar.x + leading.x + sessionTitle.x
        readonly property real slotWidth: Math.max(0, toolbar.x + trailing.x - 8 - slotLeft)
        z: 4
        x: slotLeft + (slotWidth - width) / 2
        y: shown ? toolbar.y + (toolbar.height - height) / 2 : -height
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        width: Math.min(hintText.implicitWidth + 28, slotWidth)
        height: Math.min(hintText.implicitHeight + 18, toolbar.height - 6)
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.48)
        Accessible.role: Accessible.StaticText
        Accessible.name: hintText.text
        Text {
            id: hintText
            objectName: "full-screen-top-hint-text"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, Math.max(0, hint.slotWidth - 28))
            text: remote.topHintText
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
}
