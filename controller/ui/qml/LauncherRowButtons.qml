// The button line under a launcher row: pin toggle, preview and "Go".
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: buttons
    property var launcher
    property bool isPinned: false
    property bool previewVisible: false
    property bool goEnabled: true
    signal togglePin()
    signal togglePreview()
    signal go()

    Layout.fillWidth: true
    spacing: 8
    PinToggleButton {
        launcher: buttons.launcher
        isPinned: buttons.isPinned
        perform: function() { buttons.togglePin() }
    }
    LauncherRowActionButton {
        objectName: "launcher-preview-button"
        title: buttons.launcher ? buttons.launcher.previewTitle(buttons.previewVisible) : ""
        systemImage: "eye"
        perform: function() { buttons.togglePreview() }
    }
    LauncherRowActionButton {
        objectName: "launcher-go-button"
        enabled: buttons.goEnabled
        title: buttons.launcher ? buttons.launcher.texts.go : ""
        systemImage: "arrow.forward.circle.fill"
        emphasized: true
        perform: function() { buttons.go() }
    }
}
