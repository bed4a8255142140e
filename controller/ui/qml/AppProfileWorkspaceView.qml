// A general app profile's workspace: the header with close and refresh,
// the app's status with the live preview, and the composer, quick keys and
// the app's windows. Texts, enablement and sizes come from
// `workspace` (AppProfileWorkspace).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: view
    objectName: "app-profile-workspace-view"
    property var model
    property var profile
    property var close: function() {}
    property string draftText: ""
    property string selectedWindowSearch: ""

    readonly property var sizes: workspace.layout(width, height)
    readonly property color cardFill: Qt.rgba(0, 0, 0, 0.34)
    readonly property color cardOutline: Qt.rgba(1, 1, 1, 0.1)
    readonly property color softWhite: Qt.rgba(1, 1, 1, 0.78)

    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: 0.0; color: "black" }
        // The accent at 20 % over black, opaque: nothing behind shows through.
        GradientStop { position: 0.5; color: Qt.tint("black", Qt.rgba(workspace.accent.r, workspace.accent.g, workspace.accent.b, 0.2)) }
        GradientStop { position: 1.0; color: "black" }
    }

    AppProfileWorkspace {
        id: workspace
        app: view.model ? view.model : null
        profileId: typeof view.profile === "string" ? view.profile : ""
        windowSearch: view.selectedWindowSearch
    }

    // A button of a symbol and a title on the workspace's dark cards.
    component WorkspaceButton: Button {
        id: button
        property string title
        property string symbol
        property color tint: view.softWhite
        property bool prominent: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 38
        contentItem: RowLayout {
            spacing: 6
            opacity: button.enabled ? 1 : 0.4
            Item { Layout.fillWidth: true }
            SymbolIcon {
                symbol: button.symbol
                size: 15
                color: button.prominent ? "white" : button.tint
            }
            Text {
                visible: button.title !== ""
                text: button.title
                textFormat: Text.PlainText
                font: VantrelStyle.calloutSemibold
                color: button.prominent ? "white" : button.tint
            }
            Item { Layout.fillWidth: true }
        }
        background: Rectangle {
            radius: 8
            color: button.prominent ? button.tint : Qt.rgba(1, 1, 1, 0.08)
            border.color: button.prominent ? "transparent" : Qt.rgba(1, 1, 1, 0.14)
            opacity: button.enabled ? (button.down ? 0.7 : 1) : 0.5
        }
    }

    component CardTitle: RowLayout {
        property string title
        property string symbol
        spacing: 6
        SymbolIcon { symbol: parent.symbol; size: 14; color: "white" }
        Text {
            text: parent.title
            textFormat: Text.PlainText
            font: VantrelStyle.semibold14
            color: "white"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "app-profile-workspace-header"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: view.sizes.headerTopPadding
            Layout.bottomMargin: 10
            spacing: 10

            ToolButton {
                objectName: "app-profile-close-button"
                implicitWidth: 40
                implicitHeight: 38
                Accessible.name: workspace.closeLabel
                contentItem: SymbolIcon { symbol: "xmark"; size: 17; color: "white" }
                background: null
                onClicked: view.close()
            }
            SymbolIcon {
                Layout.preferredWidth: 28
                symbol: workspace.systemImage
                size: 22
                color: workspace.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Text {
                    objectName: "app-profile-workspace-title"
                    Layout.fillWidth: true
                    text: workspace.displayName
                    textFormat: Text.PlainText
                    font: VantrelStyle.semibold17
                    color: "white"
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "app-profile-workspace-notice"
                    Layout.fillWidth: true
                    text: workspace.independentNotice
                    textFormat: Text.PlainText
                    font: VantrelStyle.caption2
                    color: Qt.rgba(1, 1, 1, 0.62)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Item { Layout.minimumWidth: 10 }
            ToolButton {
                objectName: "app-profile-refresh-button"
                implicitWidth: 38
                implicitHeight: 38
                Accessible.name: workspace.refreshLabel
                contentItem: SymbolIcon { symbol: "arrow.clockwise"; size: 17; color: "white" }
                background: null
                onClicked: workspace.refresh()
            }
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: content.implicitHeight + view.sizes.contentBottomPadding
            clip: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            GridLayout {
                id: content
                objectName: "app-profile-workspace-content"
                x: 12
                width: scroller.width - 24
                columns: view.sizes.wide ? 2 : 1
                columnSpacing: 12
                rowSpacing: 12

                // The app's status and the live preview.
                Rectangle {
                    objectName: "app-profile-status-card"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    implicitHeight: statusColumn.implicitHeight + 24
                    radius: 8
                    color: view.cardFill
                    border.color: view.cardOutline

                    ColumnLayout {
                        id: statusColumn
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 10

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            SymbolIcon {
                                objectName: "app-profile-status-symbol"
                                symbol: workspace.statusSymbol
                                size: 12
                                color: Qt.rgba(1, 1, 1, 0.86)
                            }
                            Text {
                                objectName: "app-profile-status-text"
                                text: workspace.statusText
                                textFormat: Text.PlainText
                                font: VantrelStyle.captionSemibold
                                color: Qt.rgba(1, 1, 1, 0.86)
                            }
                            Item { Layout.fillWidth: true }
                            ToolButton {
                                objectName: "app-profile-workspace-focus-button"
                                implicitWidth: 34
                                implicitHeight: 32
                                Accessible.name: workspace.focusLabel
                                contentItem: SymbolIcon { symbol: "scope"; size: 16; color: "white" }
                                background: null
                                onClicked: workspace.focusApp()
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: view.sizes.previewHeight
                            radius: 8
                            color: "transparent"
                            border.color: Qt.rgba(1, 1, 1, 0.12)
                            clip: true
                            Loader {
                                objectName: "app-profile-screen-preview"
                                anchors.fill: parent
                                source: "ScreenPreviewView.qml"
                                onLoaded: item.model = Qt.binding(() => view.model)
                            }
                        }
                    }
                }

                // The composer, the quick keys and the app's windows.
                ColumnLayout {
                    objectName: "app-profile-card-column"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: !view.sizes.wide
                    Layout.preferredWidth: view.sizes.wide ? view.sizes.sideColumnWidth : -1
                    Layout.bottomMargin: 2
                    spacing: 12

                    Rectangle {
                        objectName: "app-profile-composer"
                        Layout.fillWidth: true
                        implicitHeight: composer.implicitHeight + 24
                        radius: 8
                        color: view.cardFill
                        border.color: view.cardOutline

                        ColumnLayout {
                            id: composer
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10

                            CardTitle { title: "Composer"; symbol: "text.cursor" }

                            TextArea {
                                objectName: "app-profile-composer-editor"
                                Layout.fillWidth: true
                                Layout.minimumHeight: 150
                                padding: 8
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                color: "white"
                                font: VantrelStyle.callout
                                inputMethodHints: Qt.ImhNoPredictiveText
                                background: Rectangle {
                                    radius: 8
                                    color: Qt.rgba(1, 1, 1, 0.08)
                                    border.color: Qt.rgba(1, 1, 1, 0.12)
                                }
                                text: view.draftText
                                onTextChanged: if (view.draftText !== text) view.draftText = text
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                WorkspaceButton {
                                    objectName: "app-profile-composer-clipboard-button"
                                    Layout.preferredWidth: -1
                                    title: "Clipboard"
                                    symbol: "doc.on.clipboard"
                                    onClicked: view.draftText = ""
                                }
                                WorkspaceButton {
                                    objectName: "app-profile-composer-clear-button"
                                    Layout.fillWidth: false
                                    Layout.preferredWidth: 36
                                    symbol: "xmark"
                                    Accessible.name: "Clear Composer"
                                    enabled: workspace.clearEnabled(view.draftText)
                                    onClicked: view.draftText = ""
                                }
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                WorkspaceButton {
                                    objectName: "app-profile-composer-paste-button"
                                    title: "Paste"
                                    symbol: "doc.on.doc"
                                    prominent: true
                                    tint: workspace.accent
                                    enabled: workspace.sendEnabled(view.draftText)
                                    onClicked: workspace.sendText(view.draftText, false)
                                }
                                WorkspaceButton {
                                    objectName: "app-profile-composer-send-button"
                                    title: "Send"
                                    symbol: "paperplane.fill"
                                    prominent: true
                                    tint: workspace.accent
                                    enabled: workspace.sendEnabled(view.draftText)
                                    onClicked: workspace.sendText(view.draftText, true)
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "app-profile-quick-keys"
                        Layout.fillWidth: true
                        implicitHeight: keys.implicitHeight + 24
                        radius: 8
                        color: view.cardFill
                        border.color: view.cardOutline

                        ColumnLayout {
                            id: keys
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10

                            CardTitle { title: "Actions"; symbol: "bolt" }

                            GridLayout {
                                Layout.fillWidth: true
                                columns: 2
                                columnSpacing: 8
                                rowSpacing: 8
                                Repeater {
                                    model: workspace.quickKeys
                                    WorkspaceButton {
                                        id: quickKey
                                        required property var model
                                        required property int index
                                        objectName: "app-profile-quick-key-" + quickKey.model.title.toLowerCase()
                                        Layout.minimumWidth: 10
                                        title: quickKey.model.title
                                        symbol: quickKey.model.symbol
                                        onClicked: workspace.pressQuickKey(index)
                                    }
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "app-profile-windows"
                        Layout.fillWidth: true
                        implicitHeight: windows.implicitHeight + 24
                        radius: 8
                        color: view.cardFill
                        border.color: view.cardOutline

                        ColumnLayout {
                            id: windows
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10

                            RowLayout {
                                objectName: "app-profile-windows-header"
                                Layout.fillWidth: true
                                spacing: 6
                                SymbolIcon { symbol: "rectangle.inset.filled"; size: 13; color: "white" }
                                Text { text: "Windows"; color: "white"; font: VantrelStyle.semibold14 }
                                Item { Layout.fillWidth: true }
                                Text {
                                    objectName: "app-profile-window-count"
                                    text: String(workspace.windowRows.count)
                                    color: Qt.rgba(1, 1, 1, 0.64)
                                    font: VantrelStyle.captionSemibold
                                }
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 38
                                spacing: 8
                                SymbolIcon { symbol: "magnifyingglass"; size: 14; color: Qt.rgba(1, 1, 1, 0.62) }
                                TextField {
                                    objectName: "app-profile-window-filter"
                                    Layout.fillWidth: true
                                    placeholderText: "Filter"
                                    color: "white"
                                    placeholderTextColor: VantrelStyle.placeholderText
                                    inputMethodHints: Qt.ImhNoPredictiveText
                                    background: Rectangle { radius: 8; color: Qt.rgba(1, 1, 1, 0.08) }
                                    text: view.selectedWindowSearch
                                    onTextChanged: if (view.selectedWindowSearch !== text) view.selectedWindowSearch = text
                                }
                            }

                            EmptyLauncherRow {
                                visible: workspace.windowRows.count === 0
                                systemImage: "rectangle.dashed"
                                title: workspace.noWindowsTitle
                            }

                            Repeater {
                                objectName: "app-profile-window-list"
                                model: workspace.windowRows
                                delegate: Rectangle {
                                    id: windowRow
                                    objectName: "app-profile-window-row"
                                    required property var model
                                    required property int index
                                    Layout.fillWidth: true
                                    implicitHeight: rowLine.implicitHeight + 18
                                    radius: 8
                                    color: Qt.rgba(1, 1, 1, windowRow.model.focused ? 0.12 : 0.06)
                                    Accessible.role: Accessible.Button
                                    Accessible.name: windowRow.model.title
                                    RowLayout {
                                        id: rowLine
                                        anchors.fill: parent
                                        anchors.margins: 9
                                        spacing: 9
                                        SymbolIcon {
                                            Layout.preferredWidth: 20
                                            Layout.alignment: Qt.AlignTop
                                            symbol: windowRow.model.symbol
                                            size: 14
                                            color: windowRow.model.focused ? VantrelStyle.green : Qt.rgba(1, 1, 1, 0.68)
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 2
                                            Text {
                                                Layout.fillWidth: true
                                                text: windowRow.model.title
                                                textFormat: Text.PlainText
                                                color: "white"
                                                elide: Text.ElideRight
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                visible: windowRow.model.subtitle !== ""
                                                text: windowRow.model.subtitle
                                                textFormat: Text.PlainText
                                                font: VantrelStyle.caption
                                                color: Qt.rgba(1, 1, 1, 0.58)
                                                elide: Text.ElideRight
                                            }
                                        }
                                    }
                                    MouseArea { anchors.fill: parent; onClicked: workspace.focusWindow(index) }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
