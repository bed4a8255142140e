// The windows list: one header per application group, then its window
// rows; the empty row when nothing is listed.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: groups
    property var launcher
    // The switcher frames each row in a card.
    property bool framed: true

    readonly property var entries: launcher ? launcher.windowGroups : []
    readonly property var emptyRow: launcher ? launcher.windowsEmpty : ({ symbol: "", title: "" })

    spacing: 7

    EmptyLauncherRow {
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: groups.entries.length === 0
        systemImage: groups.emptyRow.symbol
        title: groups.emptyRow.title
    }
    // Groups and rows come and go with every refresh: a positioner takes a
    // removed one at once, where a layout can still hold it through its pass.
    Column {
        id: list
        Layout.fillWidth: true
        spacing: 7
        Repeater {
            model: groups.entries
            delegate: ColumnLayout {
                id: group
                required property var modelData
                width: list.width
                spacing: 7
                LauncherGroupHeader {
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    title: group.modelData.title
                    subtitle: group.modelData.subtitle
                }
                Repeater {
                    model: group.modelData.rows
                    delegate: LauncherRowCard {
                        id: card
                        required property var modelData
                        active: modelData.focused
                        framed: groups.framed
                        WindowLauncherRow {
                            Layout.fillWidth: true
                            launcher: groups.launcher
                            entry: card.modelData
                        }
                    }
                }
            }
        }
    }
}
