// The windows list, a page at a time: each window row, headed by its
// application group where the group starts on the page; the empty row when
// nothing is listed.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: groups
    property var launcher
    // The switcher frames each row in a card.
    property bool framed: true

    readonly property int total: launcher ? launcher.windowCount : 0
    readonly property var emptyRow: launcher ? launcher.windowsEmpty : ({ symbol: "", title: "" })

    spacing: 7

    EmptyLauncherRow {
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        visible: groups.total === 0
        systemImage: groups.emptyRow.symbol
        title: groups.emptyRow.title
    }
    // Keyed rows: a refresh touches only the windows that changed. A
    // positioner takes a removed row at once, where a layout can still hold
    // it through its pass.
    Column {
        id: list
        Layout.fillWidth: true
        spacing: 7
        Repeater {
            model: groups.launcher ? groups.launcher.windowRows : null
            delegate: ColumnLayout {
                id: windowRow
                required property var model
                width: list.width
                spacing: 7
                LauncherGroupHeader {
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    visible: windowRow.model.startsGroup
                    title: windowRow.model.groupTitle
                    subtitle: windowRow.model.groupSubtitle
                }
                LauncherRowCard {
                    Layout.fillWidth: true
                    active: windowRow.model.focused
                    framed: groups.framed
                    WindowLauncherRow {
                        Layout.fillWidth: true
                        launcher: groups.launcher
                        entry: windowRow.model
                    }
                }
            }
        }
    }
    ListPager {
        name: "launcher-windows"
        Layout.fillWidth: true
        positionText: groups.launcher ? groups.launcher.windowPageText : ""
        hasPrevious: groups.launcher ? groups.launcher.hasPreviousWindows : false
        hasNext: groups.launcher ? groups.launcher.hasNextWindows : false
        onPrevious: groups.launcher.previousWindows()
        onNext: groups.launcher.nextWindows()
    }
}
