// One pinned item in the switcher; dimmed and not focusable while the host
// does not show it, and always unpinnable.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: row
    objectName: "pinned-switcher-row"
    property var launcher
    // A pinned row of the launcher's lists.
    property var entry: ({ id: "", title: "", subtitle: "", symbol: "", live: false, active: false, trailingSymbol: "",
                                  opacity: 1, previewTitle: "", previewSubtitle: "", previewDetail: "" })
    property bool previewVisible: false

    spacing: 8
    opacity: entry.opacity
    Layout.topMargin: 3
    Layout.bottomMargin: 3

    LauncherRowMainLine {
        objectName: "pinned-switcher-row-focus"
        enabled: row.entry.live
        symbol: row.entry.symbol
        symbolColor: row.entry.active ? VantrelStyle.accentGreen : VantrelStyle.secondaryText
        title: row.entry.title
        subtitle: row.entry.subtitle
        trailingSymbol: row.entry.trailingSymbol
        trailingColor: row.entry.active ? VantrelStyle.accentGreen : VantrelStyle.secondaryText
        onClicked: row.launcher.focusPinned(row.entry.id, true)
    }
    LauncherPreviewCard {
        visible: row.previewVisible
        title: row.entry.previewTitle
        subtitle: row.entry.previewSubtitle
        detail: row.entry.previewDetail
    }
    LauncherRowButtons {
        launcher: row.launcher
        isPinned: true
        goEnabled: row.entry.live
        onTogglePin: row.launcher.unpin(row.entry.id)
        onGo: row.launcher.focusPinned(row.entry.id, true)
        previewVisible: row.previewVisible
        onTogglePreview: row.previewVisible = !row.previewVisible
    }
}
