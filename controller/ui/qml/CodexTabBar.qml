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
        model: bar.shell ? bar.shell.chips : []
        delegate: CodexChip {
            required property var modelData
            objectName: modelData.identifier
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            title: modelData.title
            symbol: modelData.symbol
            selected: modelData.selected
            value: modelData.value
            accent: bar.accent
            onActivated: bar.shell.selectTab(modelData.raw)
        }
    }
}
