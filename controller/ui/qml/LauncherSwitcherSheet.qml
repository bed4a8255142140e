// The app switcher: search, scopes, the pinned items, the host's windows
// grouped by application and its running apps. Picking an entry focuses it
// on the host and then calls `close`; showing it refreshes the snapshot.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantrel.Controller

Rectangle {
    id: sheet
    objectName: "launcher-switcher"
    property var model
    property var snapshot
    property var close: function() {}

    implicitWidth: 440
    implicitHeight: 640
    color: "#1c1c1e"

    LauncherModel {
        id: switcher
        app: sheet.model ? sheet.model : null
        onFocusFinished: sheet.close()
    }
    // Each time it is shown, not when it is built: the detail screen's popup
    // builds its sheet with the screen and keeps it between openings.
    function refreshIfShown() { if (sheet.visible) switcher.refresh() }
    Component.onCompleted: refreshIfShown()
    onVisibleChanged: refreshIfShown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 14
            Layout.bottomMargin: 10
            spacing: 12
            SymbolIcon { symbol: "rectangle.2.swap"; size: 16 }
            Text {
                objectName: "launcher-switcher-title"
                text: switcher.title
                textFormat: Text.PlainText
                font: VantrelStyle.semibold17
                color: VantrelStyle.primaryText
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
            SheetIconButton {
                objectName: "launcher-refresh-button"
                symbol: switcher.refreshSymbol
                Accessible.name: "Refresh Switcher"
                enabled: !switcher.isRefreshing
                onClicked: switcher.refresh()
            }
            SheetIconButton {
                objectName: "launcher-close-button"
                symbol: "xmark"
                Accessible.name: "Close Switcher"
                onClicked: sheet.close()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 12
            spacing: 10
            LauncherSearchBar {
                placeholderText: switcher.searchPlaceholder
                text: switcher.searchText
                onEdited: (text) => switcher.searchText = text
            }
            RowLayout {
                objectName: "launcher-scope-control"
                Accessible.name: "Switcher Filter"
                Layout.fillWidth: true
                spacing: 2
                Repeater {
                    model: switcher.scopes
                    delegate: Button {
                        id: scopeButton
                        required property var model
                        objectName: "launcher-scope-" + scopeButton.model.raw
                        Layout.fillWidth: true
                        text: scopeButton.model.title
                        checkable: true
                        checked: switcher.scope === scopeButton.model.raw
                        onClicked: switcher.scope = scopeButton.model.raw
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.12) }

        ColumnLayout {
            objectName: "launcher-no-data"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !switcher.hasSnapshot
            spacing: 10
            Item { Layout.fillHeight: true }
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; symbol: "rectangle.2.swap"; size: 32 }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: switcher.noDataTitle
                textFormat: Text.PlainText
                font: VantrelStyle.semibold20
                color: VantrelStyle.primaryText
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: switcher.noDataDescription
                textFormat: Text.PlainText
                font: VantrelStyle.callout
                color: VantrelStyle.secondaryText
            }
            DetailActionButton {
                objectName: "launcher-no-data-refresh-button"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: false
                title: switcher.texts.refresh
                symbol: "arrow.clockwise"
                enabled: !switcher.isRefreshing
                onClicked: switcher.refresh()
            }
            Item { Layout.fillHeight: true }
        }

        ScrollView {
            objectName: "launcher-switcher-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: switcher.hasSnapshot
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 14
                LauncherSwitcherSection {
                    objectName: "launcher-pinned-section"
                    visible: switcher.showsPinned
                    title: switcher.texts.pinned
                    count: switcher.pinned.count
                    emptyRow: switcher.pinned.count === 0 ? switcher.pinnedEmpty : null
                    Repeater {
                        model: switcher.pinned
                        delegate: LauncherRowCard {
                            id: pinCard
                            required property var model
                            active: pinCard.model.active
                            PinnedSwitcherRow {
                                Layout.fillWidth: true
                                launcher: switcher
                                entry: pinCard.model
                            }
                        }
                    }
                }
                LauncherSwitcherSection {
                    objectName: "launcher-windows-section"
                    visible: switcher.showsWindows
                    title: switcher.texts.switcherWindows
                    count: switcher.windowCount
                    LauncherWindowGroups {
                        Layout.fillWidth: true
                        launcher: switcher
                    }
                }
                LauncherSwitcherSection {
                    objectName: "launcher-apps-section"
                    visible: switcher.showsApps
                    title: switcher.texts.switcherApps
                    count: switcher.appCount
                    LauncherAppRows {
                        Layout.fillWidth: true
                        launcher: switcher
                    }
                }
                EmptyLauncherRow {
                    objectName: "launcher-no-matches"
                    Layout.leftMargin: 10
                    visible: switcher.showsNoMatches
                    systemImage: "magnifyingglass"
                    title: switcher.texts.noMatches
                }
            }
        }
    }
}
