// The running apps list, or its empty row.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: rows
    property var launcher
    property bool framed: true

    readonly property var entries: launcher ? launcher.apps : []
    readonly property var emptyRow: launcher ? launcher.appsEmpty : ({ symbol: "", title: "" })

    spacing: 7

    EmptyLauncherRow {
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: rows.entries.length === 0
        systemImage: rows.emptyRow.symbol
        title: rows.emptyRow.title
    }
    // Rows come and go with every refresh: a positioner takes a removed row
    // at once, where a layout can still hold it through its pass.
    Column {
        id: list
        Layout.fillWidth: true
        spacing: 7
        Repeater {
            model: rows.entries
            delegate: LauncherRowCard {
                id: card
                required property var modelData
                width: list.width
                active: modelData.active
                framed: rows.framed
                AppLauncherRow {
                    Layout.fillWidth: true
                    launcher: rows.launcher
                    entry: card.modelData
                }
            }
        }
    }
}
