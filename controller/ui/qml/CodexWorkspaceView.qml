// The Codex workspace of a Codex app profile; `close` dismisses it.
// Every area of the screen is handed `workspace` (the state and the
// operations) and `app` (the model's face). Portrait: one scrolling column
// with the composer docked at the bottom; landscape: the tabs and composer
// beside the side panel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller 1.0

Rectangle {
    id: view
    objectName: "codex-workspace-view"
    property var model
    property var profile
    property var close: function() {}
    // The safe-area insets of the measured area, where the window has any.
    property real safeTop: 0
    property real safeLeading: 0
    property real safeBottom: 0
    property real safeTrailing: 0

    readonly property color background: VantrelStyle.codexBackground
    readonly property color panel: VantrelStyle.codexPanel
    readonly property color panelStrong: VantrelStyle.codexPanelStrong
    readonly property color codexAccent: VantrelStyle.codexAccent
    readonly property string chatBottomAnchor: "codex-chat-bottom"
    readonly property var layout: screenShell.layout
    // Follows the measured orientation after the layout pass that changed it:
    // the two orientations load different areas, and an area unloaded in the
    // middle of a layout's pass leaves it holding a deleted item.
    property bool landscape: false
    // A short window: the composer and the gaps give up their empty room so
    // that the chat's cards show above the composer.
    readonly property bool compact: height < 600
    readonly property bool measuredLandscape: layout.landscape === true
    onMeasuredLandscapeChanged: Qt.callLater(function() { view.landscape = view.measuredLandscape })
    Component.onCompleted: landscape = measuredLandscape

    color: background

    CodexWorkspace {
        id: codexWorkspace
        app: view.model ? view.model : null
    }
    CodexWorkspaceShell {
        id: screenShell
        app: view.model ? view.model : null
        workspace: codexWorkspace
        drivesScreen: true
        profileId: view.profile ? view.profile : "codex"
        areaWidth: view.width
        areaHeight: view.height
        insetTop: view.safeTop
        insetLeading: view.safeLeading
        insetBottom: view.safeBottom
        insetTrailing: view.safeTrailing
        onScrollToChatBottom: function(animated) { portraitScroll.scrollToEnd(animated) }
    }

    ColumnLayout {
        id: mainColumn
        anchors.fill: parent
        spacing: 0

        // Header.
        RowLayout {
            objectName: "codex-header"
            Layout.fillWidth: true
            Layout.leftMargin: view.layout.headerLeading
            Layout.rightMargin: view.layout.headerTrailing
            Layout.topMargin: view.layout.headerTop
            Layout.bottomMargin: view.layout.headerBottom
            spacing: 10

            CodexIconButton {
                objectName: "codex-close"
                symbol: "xmark"
                size: 17
                implicitWidth: 40
                implicitHeight: 38
                label: "Close Codex Control"
                onActivated: view.close()
            }
            Rectangle {
                objectName: "codex-mark"
                implicitWidth: 34
                implicitHeight: 34
                radius: 17
                color: Qt.rgba(view.codexAccent.r, view.codexAccent.g, view.codexAccent.b, 0.16)
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "terminal"
                    size: 16
                    color: view.codexAccent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 2
                Text {
                    objectName: "codex-title"
                    text: "Codex Control"
                    textFormat: Text.PlainText
                    font: VantrelStyle.semibold17
                    color: "white"
                }
                Text {
                    objectName: "codex-status-line"
                    Layout.fillWidth: true
                    text: screenShell.statusLine
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption2
                    color: Qt.rgba(1, 1, 1, 0.62)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Item { Layout.minimumWidth: 8; Layout.fillWidth: true }
            CodexIconButton {
                objectName: "codex-refresh"
                symbol: screenShell.refreshSymbol
                size: 16
                implicitWidth: 38
                implicitHeight: 38
                label: "Refresh Codex Status"
                onActivated: screenShell.refresh()
            }
            CodexIconButton {
                objectName: "codex-overflow-menu"
                symbol: "ellipsis.circle"
                size: 18
                iconColor: Qt.rgba(1, 1, 1, 0.9)
                implicitWidth: 38
                implicitHeight: 38
                label: "Codex Actions"
                value: screenShell.actionsButtonValue
                onActivated: screenShell.toggleActions()
            }
        }

        // Tab area, portrait.
        ColumnLayout {
            objectName: "codex-portrait-tabs"
            visible: !view.landscape
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            CodexTabBar {
                visible: !view.landscape
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                shell: screenShell
                accent: view.codexAccent
            }
            Flickable {
                id: portraitScroll
                objectName: "codex-portrait-scroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: portraitContent.implicitHeight + 178
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Behavior on contentY {
                    id: scrollAnimation
                    enabled: false
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }
                // Two hops let new content lay out before the scroll.
                function scrollToEnd(animated) {
                    if (view.landscape) return
                    Qt.callLater(function() {
                        Qt.callLater(function() {
                            scrollAnimation.enabled = animated
                            portraitScroll.contentY = Math.max(0, portraitScroll.contentHeight - 178 - portraitScroll.height)
                            scrollAnimation.enabled = false
                        })
                    })
                }
                Component.onCompleted: if (!view.landscape) screenShell.chatAppeared()

                CodexTabContent {
                    id: portraitContent
                    x: 12
                    width: portraitScroll.width - 24
                    active: !view.landscape
                    workspace: codexWorkspace
                    app: view.model
                    landscape: false
                    previewHeight: view.layout.livePreviewHeight
                }
            }
        }

        // Tab area, landscape.
        RowLayout {
            objectName: "codex-landscape-tabs"
            visible: view.landscape
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: view.layout.tabAreaBottom
            spacing: 12

            ColumnLayout {
                objectName: "codex-left-column"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignTop
                spacing: view.compact ? 6 : 10
                CodexTabBar {
                    Layout.fillWidth: true
                    shell: screenShell
                    accent: view.codexAccent
                }
                Flickable {
                    objectName: "codex-landscape-scroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: width
                    contentHeight: landscapeContent.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    CodexTabContent {
                        id: landscapeContent
                        width: parent.width
                        active: view.landscape
                        workspace: codexWorkspace
                        app: view.model
                        landscape: true
                        previewHeight: view.layout.livePreviewHeight
                    }
                }
                CodexComposerCard {
                    active: view.landscape
                    Layout.fillWidth: true
                    workspace: codexWorkspace
                    app: view.model
                    landscape: true
                    compact: view.compact
                    panelColor: view.panel
                }
            }
            Flickable {
                objectName: "codex-side-column"
                Layout.preferredWidth: view.layout.sideColumnWidth
                Layout.maximumWidth: view.layout.sideColumnWidth
                Layout.minimumWidth: view.layout.sideColumnWidth
                // The column takes the height it is given, up to its cap, and
                // scrolls what does not fit: sized from the panel's own
                // height it stayed a line tall once the window had shrunk.
                Layout.fillHeight: true
                Layout.maximumHeight: view.layout.sideColumnMaxHeight
                Layout.alignment: Qt.AlignTop
                clip: true
                contentWidth: width
                contentHeight: sideLoader.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Loader {
                    id: sideLoader
                    width: parent.width
                    active: view.landscape
                    sourceComponent: CodexSidePanel {
                        workspace: codexWorkspace
                        app: view.model
                    }
                }
            }
        }
    }

    // Portrait: the composer docked at the bottom over the scrolling column.
    Rectangle {
        objectName: "codex-composer-dock"
        visible: !view.landscape
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: dockedComposer.implicitHeight + 16 + view.safeBottom
        color: Qt.rgba(view.background.r, view.background.g, view.background.b, 0.96)
        CodexComposerCard {
            id: dockedComposer
            active: !view.landscape
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            workspace: codexWorkspace
            app: view.model
            landscape: false
            panelColor: view.panel
        }
    }

    // Probes: invisible state that automation reads.
    Text {
        objectName: "codex-selected-tab"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 1
        height: 1
        opacity: 0.01
        clip: true
        text: screenShell.selectedTab
        textFormat: Text.PlainText
        font: VantrelStyle.caption2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.description: text
    }
    Text {
        objectName: "codex-archives-state"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 1
        height: 1
        opacity: 0.01
        clip: true
        text: screenShell.archivesSummaryText
        textFormat: Text.PlainText
        font: VantrelStyle.caption2
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.description: text
    }

    CodexActionsPanel {
        anchors.fill: parent
        z: 20
        visible: codexWorkspace.codexActionsPresented
        workspace: codexWorkspace
        app: view.model
        shell: screenShell
    }
}
