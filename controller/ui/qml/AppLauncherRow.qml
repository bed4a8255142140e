// One running app: bring it to the front, pin it, or look at its preview.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: row
    objectName: "app-launcher-row"
    property var launcher
    // An app row of the launcher's lists.
    property var entry: ({ key: "", name: "", category: "", symbol: "", active: false, pinned: false,
                                  previewTitle: "", previewSubtitle: "", previewDetail: "" })
    property bool previewVisible: false

    spacing: 8
    Layout.topMargin: 3
    Layout.bottomMargin: 3

    LauncherRowMainLine {
        objectName: "app-launcher-row-focus"
        symbol: row.entry.symbol
        symbolColor: row.entry.active ? VantrelStyle.accentGreen : VantrelStyle.secondaryText
        title: row.entry.name
        titleFont: VantrelStyle.semibold17
        subtitle: row.entry.category
        trailingSymbol: row.entry.active ? "checkmark.circle.fill" : ""
        onClicked: row.launcher.focusApp(row.entry.key)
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
        onTogglePin: row.launcher.toggleAppPin(row.entry.key)
        onGo: row.launcher.focusApp(row.entry.key)
        previewVisible: row.previewVisible
        onTogglePreview: row.previewVisible = !row.previewVisible
    }
}
