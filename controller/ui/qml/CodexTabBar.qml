// The workspace's tab chips, in equal shares of the width.
import QtQuick
import QtQuick.Layouts

RowLayout {
    id: bar
    objectName: "codex-tab-bar"
    property var shell
    property color accent

    spacing: 7
    Repeater {
        model: bar.shell ? bar.shell.chips : null
        delegate: CodexChip {
            id: chip
            required property var model
            objectName: chip.model.identifier
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            title: chip.model.title
            symbol: chip.model.symbol
            selected: chip.model.selected
            value: chip.model.value
            accent: bar.accent
            onActivated: bar.shell.selectTab(chip.model.raw)
        }
    }
}
