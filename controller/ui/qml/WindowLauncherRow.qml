// One host window or tab: focus it, pin it, or look at its preview.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: row
    objectName: "window-launcher-row"
    property var launcher
    // A window row of the launcher's lists.
    property var entry: ({ key: "", title: "", sourceLabel: "", symbol: "", focused: false, pinned: false,
                                  previewTitle: "", previewSubtitle: "", previewDetail: "" })
    property bool previewVisible: false

    spacing: 8
    Layout.topMargin: 3
    Layout.bottomMargin: 3

    LauncherRowMainLine {
        objectName: "window-launcher-row-focus"
        symbol: row.entry.symbol
        symbolColor: row.entry.focused ? VantrelStyle.accentGreen : VantrelStyle.secondaryText
        title: row.entry.title
        subtitle: row.entry.sourceLabel
        trailingSymbol: row.entry.focused ? "smallcircle.filled.circle" : ""
        onClicked: row.launcher.focusWindow(row.entry.key)
    }
    LauncherPreviewCard {
        visible: row.previewVisible
        title: row.entry.previewTitle
        subtitle: row.entry.previewSubtitle
        detail: row.entry.previewDetail
    }
    LauncherRowButtons {
        launcher: row.launcher
        isPinned: row.entry.pinned
        onTogglePin: row.launcher.toggleWindowPin(row.entry.key)
        onGo: row.launcher.focusWindow(row.entry.key)
        previewVisible: row.previewVisible
        onTogglePreview: row.previewVisible = !row.previewVisible
    }
}
