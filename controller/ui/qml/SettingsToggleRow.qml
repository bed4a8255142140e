// A row with a switch. The switch shows `isOn` and reports a turn through
// `toggled`; the caller writes its own state.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: row
    property string icon
    property color tint: VantrelStyle.accentBlue
    property string title
    property string subtitle
    property bool isOn
    signal toggled(bool on)

    spacing: 13
    Layout.fillWidth: true
    Layout.topMargin: 6
    Layout.bottomMargin: 6

    SettingsIconBadge { icon: row.icon; tint: row.tint }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text {
            objectName: "settings-row-title"
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.bodyMedium
            color: VantrelStyle.primaryText
        }
        Text {
            objectName: "settings-row-subtitle"
            Layout.fillWidth: true
            text: row.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: VantrelStyle.caption
            color: VantrelStyle.secondaryText
        }
    }

    Item { Layout.minimumWidth: 10 }

    Switch {
        objectName: "settings-row-switch"
        text: ""
        display: AbstractButton.IconOnly
        checked: row.isOn
        palette.highlight: row.tint
        Accessible.name: row.title
        onToggled: {
            const wanted = checked
            // The shown state stays the caller's until it changes it.
            checked = Qt.binding(function() { return row.isOn })
            row.toggled(wanted)
        }
    }
}
