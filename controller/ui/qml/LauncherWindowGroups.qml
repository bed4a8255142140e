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
    Repeater {
        model: groups.entries
        delegate: ColumnLayout {
            id: group
            required property var modelData
            Layout.fillWidth: true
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
