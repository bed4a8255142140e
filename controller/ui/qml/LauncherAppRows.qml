// The running apps list, a page at a time, or its empty row.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: rows
    property var launcher
    property bool framed: true

    readonly property int total: launcher ? launcher.appCount : 0
    readonly property var emptyRow: launcher ? launcher.appsEmpty : ({ symbol: "", title: "" })

    spacing: 7

    EmptyLauncherRow {
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: rows.total === 0
        systemImage: rows.emptyRow.symbol
        title: rows.emptyRow.title
    }
    // Keyed rows: a refresh touches only the apps that changed. A positioner
    // takes a removed row at once, where a layout can still hold it through
    // its pass.
    Column {
        id: list
        Layout.fillWidth: true
        spacing: 7
        Repeater {
            model: rows.launcher ? rows.launcher.appRows : null
            delegate: LauncherRowCard {
                id: card
                required property var model
                width: list.width
                active: card.model.active
                framed: rows.framed
                AppLauncherRow {
                    Layout.fillWidth: true
                    launcher: rows.launcher
                    entry: card.model
                }
            }
        }
    }
    ListPager {
        name: "launcher-apps"
        Layout.fillWidth: true
        positionText: rows.launcher ? rows.launcher.appPageText : ""
        hasPrevious: rows.launcher ? rows.launcher.hasPreviousApps : false
        hasNext: rows.launcher ? rows.launcher.hasNextApps : false
        onPrevious: rows.launcher.previousApps()
        onNext: rows.launcher.nextApps()
    }
}
